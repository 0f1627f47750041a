// Launch benchmark: how long Brindlemoor.exe takes from CreateProcessW until the browser it
// starts is running, against a floor that only starts the same program, on the browser path
// and on the fallback path; the launcher's peak working set against the floor's; the size
// of Brindlemoor.exe and the DLLs it imports. It prints figures and judges nothing.
#include <algorithm>
#include <cstdio>

#include "e2e.h"
#include "pe_image.h"
// After windows.h, which e2e.h brings in.
#include <psapi.h>

namespace {

using brindlemoor::FileHandle;
using brindlemoor::Handle;

struct Sample {
  double milliseconds = -1;  // below 0: the program never came up
  std::size_t peakWorkingSet = 0;
};

std::int64_t now() {
  LARGE_INTEGER t{};
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// Starts `exe` with `env` and waits until the stand-in it leads to has written its record.
Sample measure(const std::wstring& exe, std::map<std::wstring, std::wstring> env,
               const std::wstring& records) {
  env[L"BRINDLEMOOR_RECORD_DIR"] = records;
  std::vector<wchar_t> block = e2e::environmentBlock(env);
  std::wstring line = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  Sample sample;
  const std::int64_t begun = now();
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), records.c_str(), &startup, &started)) {
    return sample;
  }
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  WaitForSingleObject(process.get(), 30000);
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) {
    sample.peakWorkingSet = memory.PeakWorkingSetSize;
  }
  for (int i = 0; i < 3000; ++i) {
    const std::vector<record::Record> found = e2e::readRecords(records);
    if (!found.empty()) {
      LARGE_INTEGER frequency{};
      QueryPerformanceFrequency(&frequency);
      sample.milliseconds = 1000.0 * static_cast<double>(found[0].startedAt - begun) /
                            static_cast<double>(frequency.QuadPart);
      break;
    }
    Sleep(1);
  }
  // Empty the folder for the next run.
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((records + L"\\*.rec").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((records + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return sample;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[rank];
}

struct Series {
  std::vector<double> latency;
  std::size_t peak = 0;
  int failures = 0;
};

void add(Series& series, const Sample& s) {
  if (s.milliseconds < 0) {
    ++series.failures;
    return;
  }
  series.latency.push_back(s.milliseconds);
  series.peak = std::max(series.peak, s.peakWorkingSet);
}

struct Pair {
  Series launcher;
  Series floor;
};

// Runs Brindlemoor.exe and the floor in turn, alternating which goes first so that neither
// always finds the system warmer.
Pair interleaved(int runs, const std::map<std::wstring, std::wstring>& launcherEnv,
                 const std::map<std::wstring, std::wstring>& floorEnv,
                 const std::wstring& records) {
  const std::wstring floorExe = e2e::binaryDir() + L"\\floor.exe";
  Pair pair;
  for (int i = 0; i < runs; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((i + turn) % 2 == 0) {
        add(pair.launcher, measure(e2e::launcherPath(), launcherEnv, records));
      } else {
        add(pair.floor, measure(floorExe, floorEnv, records));
      }
    }
  }
  return pair;
}

void report(const char* path, const Pair& pair) {
  const Series& launcher = pair.launcher;
  const Series& floor = pair.floor;
  const double lm = percentile(launcher.latency, 0.5);
  const double fm = percentile(floor.latency, 0.5);
  std::printf("%s path: %zu runs each (%d + %d failed)\n", path, launcher.latency.size(),
              launcher.failures, floor.failures);
  std::printf("  Brindlemoor.exe  median %7.2f ms  p95 %7.2f ms  peak working set %zu KiB\n", lm,
              percentile(launcher.latency, 0.95), launcher.peak / 1024);
  std::printf("  floor            median %7.2f ms  p95 %7.2f ms  peak working set %zu KiB\n", fm,
              percentile(floor.latency, 0.95), floor.peak / 1024);
  std::printf(
      "  ratio of medians %.3f (target <= 1.05), ratio of peak working sets %.3f "
      "(target <= 1.1)\n",
      lm / fm, static_cast<double>(launcher.peak) / static_cast<double>(floor.peak));
}

}  // namespace

int main() {
  const int runs = 200;
  temp::Tree tree(L"bench");
  const std::wstring standin = e2e::standinPath();
  const std::wstring edge = tree / L"pf86\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::wstring host = tree / L"sys\\rundll32.exe";
  const std::wstring profile = tree / L"Local\\Brindlemoor\\Browser";
  const std::wstring records = tree / L"records";
  if (!temp::makeDirs(tree / L"pf86\\Microsoft\\Edge\\Application") ||
      !temp::makeDirs(tree / L"sys") || !temp::makeDirs(records) ||
      !CopyFileW(standin.c_str(), edge.c_str(), FALSE) ||
      !CopyFileW(standin.c_str(), host.c_str(), FALSE)) {
    std::printf("could not lay out the benchmark's tree\n");
    return 1;
  }

  const std::map<std::wstring, std::wstring> browserEnv{{L"ProgramFiles(x86)", tree / L"pf86"},
                                                        {L"LocalAppData", tree / L"Local"}};
  const std::map<std::wstring, std::wstring> fallbackEnv{{L"LocalAppData", tree / L"Local"},
                                                         {L"PATH", tree / L"sys"}};
  std::map<std::wstring, std::wstring> browserFloor = browserEnv;
  browserFloor[L"BENCH_TARGET"] = edge;
  browserFloor[L"BENCH_LINE"] = brindlemoor::commandLine(brindlemoor::browserArgs(edge, profile));
  std::map<std::wstring, std::wstring> fallbackFloor = fallbackEnv;
  fallbackFloor[L"BENCH_TARGET"] = host;
  fallbackFloor[L"BENCH_LINE"] = brindlemoor::commandLine(brindlemoor::fallbackArgs());

  const Pair browser = interleaved(runs, browserEnv, browserFloor, records);
  const Pair fallback = interleaved(runs, fallbackEnv, fallbackFloor, records);
  report("browser", browser);
  report("fallback", fallback);

  const std::vector<unsigned char> image = e2e::readBytes(e2e::launcherPath());
  std::printf("Brindlemoor.exe: %zu bytes (%.1f KiB; target <= 256 KiB)\n", image.size(),
              static_cast<double>(image.size()) / 1024.0);
  if (const std::optional<pe::Image> parsed = pe::read(image)) {
    std::printf("imports:");
    for (const std::string& dll : parsed->imports) std::printf(" %s", dll.c_str());
    std::printf("\n");
  }
  return 0;
}
