// Launch benchmark: how long Brindlemoor.exe takes from CreateProcessW until the browser it
// starts is running, against two floors that only start the same program (one with the C
// runtime, one with none), on the browser path and on the fallback path; what each of the
// launcher's own steps costs; its peak working set against the floor's; the size of
// Brindlemoor.exe and the DLLs it imports. It prints figures and judges nothing.
#include <algorithm>
#include <cstdio>
#include <span>

#include "e2e.h"
#include "pe_image.h"
#include "text.h"
// After windows.h, which e2e.h brings in.
#include <psapi.h>

namespace {

using brindlemoor::FileHandle;
using brindlemoor::Handle;

struct Sample {
  double milliseconds = -1;  // below 0: the program never came up
};

// A peak working set, or why there is none.
struct Peak {
  std::size_t bytes = 0;  // 0: not measured, and `why` says why
  const char* why = "not measured";
};

std::int64_t now() {
  LARGE_INTEGER t{};
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// Waits for the stand-in's record, then empties the folder for the next run.
void clearRecords(const std::wstring& records) {
  for (int i = 0; i < 3000 && e2e::readRecords(records).empty(); ++i) Sleep(1);
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((records + L"\\*.rec").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((records + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
}

// The environment block a run gets: `env` and the folder the stand-in writes its record in.
std::vector<wchar_t> blockFor(std::map<std::wstring, std::wstring> env,
                              const std::wstring& records) {
  env[L"BRINDLEMOOR_RECORD_DIR"] = records;
  return e2e::environmentBlock(env);
}

// Starts `exe` with `block` in the record folder; false when it cannot be started.
bool start(const std::wstring& exe, std::vector<wchar_t>& block, const std::wstring& records,
           Handle& process) {
  std::wstring line = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), records.c_str(), &startup, &started)) {
    return false;
  }
  process.reset(started.hProcess);
  const Handle thread{started.hThread};
  return true;
}

// Starts `exe` with `env` and waits until the stand-in it leads to has written its record.
Sample measure(const std::wstring& exe, const std::map<std::wstring, std::wstring>& env,
               const std::wstring& records) {
  std::vector<wchar_t> block = blockFor(env, records);
  Sample sample;
  Handle process;
  const std::int64_t begun = now();
  if (!start(exe, block, records, process)) return sample;
  WaitForSingleObject(process.get(), 30000);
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
  clearRecords(records);
  return sample;
}

// The peak working set of one run of `exe`. Wine 8.0 reads a process's figures from its
// Unix process, so once that has gone they are zeros: after the exit, and mostly even at a
// debugger's exit event. So the figure is read while the run lives, as often as it can be
// (the peak so far, each time), and the last read before the exit is kept; a read after it
// is taken only when it is larger. A run of its own, apart from the timed ones.
Peak peakOf(const std::wstring& exe, const std::map<std::wstring, std::wstring>& env,
            const std::wstring& records) {
  std::vector<wchar_t> block = blockFor(env, records);
  Peak peak;
  Handle process;
  if (!start(exe, block, records, process)) {
    peak.why = "the program could not be started";
    return peak;
  }
  bool running = true;
  while (running) {
    running = WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) {
      peak.bytes = std::max(peak.bytes, static_cast<std::size_t>(memory.PeakWorkingSetSize));
    }
  }
  if (peak.bytes == 0) peak.why = "Wine gave no figure while the program ran";
  clearRecords(records);
  return peak;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[rank];
}

struct Series {
  std::vector<double> latency;
  Peak peak;
  int failures = 0;
};

void add(Series& series, const Sample& s) {
  if (s.milliseconds < 0) {
    ++series.failures;
    return;
  }
  series.latency.push_back(s.milliseconds);
}

// The largest of a few runs' peaks; a run that gave none makes the figure none, with why.
Peak largestPeak(const std::wstring& exe, const std::map<std::wstring, std::wstring>& env,
                 const std::wstring& records) {
  Peak largest;
  for (int i = 0; i < 5; ++i) {
    const Peak one = peakOf(exe, env, records);
    if (one.bytes == 0) return one;
    largest.bytes = std::max(largest.bytes, one.bytes);
  }
  return largest;
}

// The three programs of one path, each run once per round.
struct Rounds {
  Series launcher;
  Series floor;                   // with the C runtime
  Series bare;                    // without any runtime
  std::vector<double> overFloor;  // the launcher's time over the floor's, round by round
  std::vector<double> overBare;
};

// Runs Brindlemoor.exe and both floors back to back in every round, rotating which goes first
// so that none always finds the system warmer. On a shared machine the ratio within a round
// is far steadier than the ratio of two medians taken over the whole run.
Rounds interleaved(int runs, const std::map<std::wstring, std::wstring>& launcherEnv,
                   const std::map<std::wstring, std::wstring>& floorEnv,
                   const std::wstring& records) {
  const std::wstring floorExe = e2e::binaryDir() + L"\\floor.exe";
  const std::wstring bareExe = e2e::binaryDir() + L"\\bare_floor.exe";
  Rounds rounds;
  for (int i = 0; i < runs; ++i) {
    Sample launcher;
    Sample floor;
    Sample bare;
    for (int turn = 0; turn < 3; ++turn) {
      switch ((i + turn) % 3) {
        case 0:
          launcher = measure(e2e::launcherPath(), launcherEnv, records);
          break;
        case 1:
          floor = measure(floorExe, floorEnv, records);
          break;
        default:
          bare = measure(bareExe, floorEnv, records);
          break;
      }
    }
    add(rounds.launcher, launcher);
    add(rounds.floor, floor);
    add(rounds.bare, bare);
    if (launcher.milliseconds > 0 && floor.milliseconds > 0) {
      rounds.overFloor.push_back(launcher.milliseconds / floor.milliseconds);
    }
    if (launcher.milliseconds > 0 && bare.milliseconds > 0) {
      rounds.overBare.push_back(launcher.milliseconds / bare.milliseconds);
    }
  }
  rounds.launcher.peak = largestPeak(e2e::launcherPath(), launcherEnv, records);
  rounds.floor.peak = largestPeak(floorExe, floorEnv, records);
  rounds.bare.peak = largestPeak(bareExe, floorEnv, records);
  return rounds;
}

void line(const char* name, const Series& series) {
  std::printf("  %-16s median %7.2f ms  p95 %7.2f ms  peak working set ", name,
              percentile(series.latency, 0.5), percentile(series.latency, 0.95));
  if (series.peak.bytes != 0) {
    std::printf("%zu KiB\n", series.peak.bytes / 1024);
  } else {
    std::printf("n/a (%s)\n", series.peak.why);
  }
}

// One ratio of peaks, or "n/a" when either is not measured.
void peakRatio(const char* what, const Peak& a, const Peak& b) {
  if (a.bytes == 0 || b.bytes == 0) {
    std::printf("n/a %s (a peak was not measured)", what);
  } else {
    std::printf("%.3f %s", static_cast<double>(a.bytes) / static_cast<double>(b.bytes), what);
  }
}

void report(const char* path, const Rounds& r) {
  std::printf("%s path: %zu rounds (failed starts: launcher %d, floor %d, bare floor %d)\n", path,
              r.overBare.size(), r.launcher.failures, r.floor.failures, r.bare.failures);
  line("Brindlemoor.exe", r.launcher);
  line("floor", r.floor);
  line("bare floor", r.bare);
  std::printf(
      "  median ratio within a round: %.3f over the bare floor (target <= 1.02), %.3f over the "
      "floor with the C runtime\n",
      percentile(r.overBare, 0.5), percentile(r.overFloor, 0.5));
  std::printf("  ratio of peak working sets: ");
  peakRatio("over the bare floor", r.launcher.peak, r.bare.peak);
  std::printf(", ");
  peakRatio("over the floor with the C runtime", r.launcher.peak, r.floor.peak);
  std::printf("\n");
}

struct Step {
  const char* name;
  bool (*run)(const brindlemoor::Text& profile, const brindlemoor::Text& edge);
};

// Each step timed in this process over many calls, in order.
void timeSteps(const char* title, std::span<const Step> steps, const brindlemoor::Text& profile,
               const brindlemoor::Text& edge) {
  const int calls = 2000;
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  std::printf("%s, in order (mean of %d calls):\n", title, calls);
  double total = 0;
  for (const Step& step : steps) {
    bool ok = true;
    const std::int64_t begun = now();
    for (int i = 0; i < calls; ++i) ok = step.run(profile, edge) && ok;
    const double microseconds =
        1e6 * static_cast<double>(now() - begun) / static_cast<double>(frequency.QuadPart) / calls;
    total += microseconds;
    std::printf("  %8.2f us  %s%s\n", microseconds, step.name, ok ? "" : " (FAILED)");
  }
  std::printf("  %8.2f us  in all, before CreateProcessW\n", total);
}

// What the launcher's own steps cost on both paths (the profile directory exists; Edge is the
// first candidate, or no browser is there and the shell's host is in the second place the
// search looks, after the working directory). The start itself is the floor's work and is
// left out.
void stepCosts(const std::wstring& local, const std::wstring& edgePath, const std::wstring& sys,
               const std::wstring& work) {
  using brindlemoor::Text;
  SetEnvironmentVariableW(L"LocalAppData", local.c_str());
  const Text profile = text::of(text::str(brindlemoor::profilePath(local)));
  const Text edge = text::of(edgePath);
  static_cast<void>(brindlemoor::makeDirs(profile));
  const Step common[] = {
      {"LocalAppData and the profile path (GetEnvironmentVariableW)",
       [](const Text&, const Text&) {
         return brindlemoor::profilePath(brindlemoor::envValue(L"LocalAppData")).has_value();
       }},
      {"existing profile directory (GetFileAttributesW)",
       [](const Text& p, const Text&) { return brindlemoor::makeDirs(p); }},
      {"candidates (3 x GetEnvironmentVariableW)",
       [](const Text&, const Text&) { return brindlemoor::candidates().count > 0; }},
      {"null device twice (CreateFileW, CloseHandle)",
       [](const Text&, const Text&) {
         return brindlemoor::openNul(GENERIC_READ) && brindlemoor::openNul(GENERIC_WRITE);
       }},
      {"handle list (InitializeProcThreadAttributeList, UpdateProcThreadAttribute)",
       [](const Text&, const Text&) {
         brindlemoor::HandleList handles{{GetCurrentProcess(), GetCurrentProcess()}, 2};
         return brindlemoor::inheritOnly(handles) != nullptr;
       }},
  };
  timeSteps("the launcher's steps on both paths", common, profile, edge);
  const Step browser[] = {
      {"Edge exists (GetFileAttributesW)",
       [](const Text&, const Text& e) { return brindlemoor::pathExists(e); }},
      {"argument list and command line",
       [](const Text& p, const Text& e) {
         return brindlemoor::commandLine(brindlemoor::browserArgs(e, p)).has_value();
       }},
  };
  timeSteps("and on the browser path", browser, profile, edge);
  SetEnvironmentVariableW(L"PATH", sys.c_str());
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  SetCurrentDirectoryW(work.c_str());
  const Step fallback[] = {
      {"two candidates that are not there (GetFileAttributesW)",
       [](const Text& p, const Text&) {
         const Text missing = text::of(text::str(p) + L"\\missing.exe");
         return !brindlemoor::pathExists(missing) && !brindlemoor::pathExists(missing);
       }},
      {"PATH, PATHEXT and the search: 4 extensions in the working directory, 2 in PATH",
       [](const Text&, const Text&) {
         return brindlemoor::searchExecutable(L"rundll32", brindlemoor::envValue(L"PATH"),
                                              brindlemoor::envValue(L"PATHEXT"), true)
             .has_value();
       }},
      {"the fallback's command line",
       [](const Text&, const Text&) {
         return brindlemoor::commandLine(brindlemoor::fallbackArgs()).has_value();
       }},
  };
  timeSteps("and on the fallback path", fallback, profile, edge);
  SetCurrentDirectoryW(saved);
}
}  // namespace

int main() {
  // BRINDLEMOOR_BENCH_ROUNDS=0 times only the steps.
  const std::wstring rounds = text::env(L"BRINDLEMOOR_BENCH_ROUNDS");
  const int runs = rounds.empty() ? 200 : std::stoi(rounds);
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
  browserFloor[L"BENCH_LINE"] = text::line(brindlemoor::browserArgs(edge, profile));
  std::map<std::wstring, std::wstring> fallbackFloor = fallbackEnv;
  fallbackFloor[L"BENCH_TARGET"] = host;
  fallbackFloor[L"BENCH_LINE"] = text::line(brindlemoor::fallbackArgs());

  const Rounds browser = interleaved(runs, browserEnv, browserFloor, records);
  const Rounds fallback = interleaved(runs, fallbackEnv, fallbackFloor, records);
  report("browser", browser);
  report("fallback", fallback);
  stepCosts(tree / L"Local", edge, tree / L"sys", records);

  const std::vector<unsigned char> image = e2e::readBytes(e2e::launcherPath());
  std::printf("Brindlemoor.exe: %zu bytes (%.1f KiB; target <= 64 KiB)\n", image.size(),
              static_cast<double>(image.size()) / 1024.0);
  if (const std::optional<pe::Image> parsed = pe::read(image)) {
    std::printf("imports:");
    for (const std::string& dll : parsed->imports) std::printf(" %s", dll.c_str());
    std::printf("\n");
  }
  return 0;
}
