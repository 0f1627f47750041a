// What the stand-in browser writes about one start of it, and how the tests read it back.
// Strings are stored as counted UTF-16, so any command line survives unchanged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace record {

struct Record {
  std::int64_t startedAt = 0;      // QueryPerformanceCounter on entry, shared by all processes
  std::wstring commandLine;        // GetCommandLineW, raw
  std::vector<std::wstring> argv;  // what CommandLineToArgvW made of it
  std::wstring module;             // the file that runs
  DWORD flags = 0;                 // STARTUPINFO dwFlags
  DWORD show = 0;                  // STARTUPINFO wShowWindow
  DWORD inputType = 0;             // GetFileType of the standard handles
  DWORD outputType = 0;
  DWORD errorType = 0;
  bool outputIsError = false;       // one handle for output and error
  bool inputReadsNothing = false;   // ReadFile gives 0 bytes, as the null device does
  bool outputTakesWrites = false;   // WriteFile succeeds
  bool errorTakesWrites = false;    // WriteFile on the error handle succeeds
  bool inputRefusesWrites = false;  // WriteFile on the input handle fails: opened for reading
};

inline void putNumber(std::vector<wchar_t>& out, std::uint32_t n) {
  out.push_back(static_cast<wchar_t>(n & 0xFFFF));
  out.push_back(static_cast<wchar_t>(n >> 16));
}

inline void putString(std::vector<wchar_t>& out, const std::wstring& s) {
  putNumber(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

inline std::vector<wchar_t> encode(const Record& r) {
  std::vector<wchar_t> out;
  putNumber(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.startedAt)));
  putNumber(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.startedAt) >> 32));
  putString(out, r.commandLine);
  putString(out, r.module);
  for (DWORD n : {r.flags, r.show, r.inputType, r.outputType, r.errorType,
                  static_cast<DWORD>(r.outputIsError), static_cast<DWORD>(r.inputReadsNothing),
                  static_cast<DWORD>(r.outputTakesWrites), static_cast<DWORD>(r.errorTakesWrites),
                  static_cast<DWORD>(r.inputRefusesWrites)}) {
    putNumber(out, n);
  }
  putNumber(out, static_cast<std::uint32_t>(r.argv.size()));
  for (const std::wstring& a : r.argv) putString(out, a);
  return out;
}

struct Reader {
  const std::vector<wchar_t>& data;
  std::size_t at = 0;
  bool ok = true;

  std::uint32_t number() {
    if (at + 2 > data.size()) {
      ok = false;
      return 0;
    }
    const std::uint32_t n =
        static_cast<std::uint16_t>(data[at]) |
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(data[at + 1])) << 16);
    at += 2;
    return n;
  }
  std::wstring string() {
    const std::uint32_t n = number();
    if (!ok || at + n > data.size()) {
      ok = false;
      return {};
    }
    std::wstring s(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return s;
  }
};

inline std::optional<Record> decode(const std::vector<wchar_t>& data) {
  Reader in{data};
  Record r;
  const std::uint64_t low = in.number();
  const std::uint64_t high = in.number();
  r.startedAt = static_cast<std::int64_t>(low | (high << 32));
  r.commandLine = in.string();
  r.module = in.string();
  r.flags = in.number();
  r.show = in.number();
  r.inputType = in.number();
  r.outputType = in.number();
  r.errorType = in.number();
  r.outputIsError = in.number() != 0;
  r.inputReadsNothing = in.number() != 0;
  r.outputTakesWrites = in.number() != 0;
  r.errorTakesWrites = in.number() != 0;
  r.inputRefusesWrites = in.number() != 0;
  const std::uint32_t count = in.number();
  for (std::uint32_t i = 0; in.ok && i < count; ++i) r.argv.push_back(in.string());
  if (!in.ok || in.at != data.size()) return std::nullopt;
  return r;
}

}  // namespace record
