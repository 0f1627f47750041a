// A stand-in for Edge, Chrome and rundll32: it writes down how it was started, into the
// folder that BRINDLEMOOR_RECORD_DIR names, then stays alive until the event that
// BRINDLEMOOR_RELEASE_EVENT names is set, so the tests can see it outlive the launcher.

#include "launcher.h"
#include "record.h"
#include "round_trip.h"
#include "text.h"

namespace {

using brindlemoor::FileHandle;
using brindlemoor::Handle;

std::wstring moduleName() {
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n);
  return name;
}

record::Record observe(std::int64_t startedAt) {
  record::Record r;
  r.startedAt = startedAt;
  r.commandLine = GetCommandLineW();
  r.argv = parse(r.commandLine);
  r.module = moduleName();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  r.flags = startup.dwFlags;
  r.show = startup.wShowWindow;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  r.inputType = GetFileType(input);
  r.outputType = GetFileType(output);
  r.errorType = GetFileType(error);
  r.outputIsError = output == error;
  char byte = 0;
  DWORD got = 1;
  r.inputReadsNothing = ReadFile(input, &byte, 1, &got, nullptr) && got == 0;
  // Only the null device is tried: a console or a file would keep the byte.
  DWORD mode = 0;
  DWORD put = 0;
  r.outputTakesWrites = r.outputType == FILE_TYPE_CHAR && !GetConsoleMode(output, &mode) &&
                        WriteFile(output, "x", 1, &put, nullptr) && put == 1;
  r.errorTakesWrites = r.errorType == FILE_TYPE_CHAR && !GetConsoleMode(error, &mode) &&
                       WriteFile(error, "x", 1, &put, nullptr) && put == 1;
  r.inputRefusesWrites = !WriteFile(input, "x", 1, &put, nullptr);
  return r;
}

// Written under a temporary name and then renamed, so a reader never sees half a record.
bool save(const std::wstring& dir, const record::Record& r) {
  const std::wstring stem = dir + L"\\" + std::to_wstring(GetCurrentProcessId());
  const std::vector<wchar_t> data = record::encode(r);
  {
    const FileHandle file{CreateFileW((stem + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return false;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (!WriteFile(file.get().h, data.data(), bytes, &written, nullptr) || written != bytes) {
      return false;
    }
  }
  return MoveFileExW((stem + L".tmp").c_str(), (stem + L".rec").c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const std::wstring dir = text::env(L"BRINDLEMOOR_RECORD_DIR");
  if (dir.empty() || !save(dir, observe(now.QuadPart))) return 3;
  const std::wstring release = text::env(L"BRINDLEMOOR_RELEASE_EVENT");
  if (!release.empty()) {
    const Handle event{OpenEventW(SYNCHRONIZE, FALSE, release.c_str())};
    if (event) static_cast<void>(WaitForSingleObject(event.get(), 120000));
  }
  return 0;
}
