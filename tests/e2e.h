// Starting the real launcher in a laid-out tree and seeing what it started.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher.h"
#include "expected.h"
#include "record.h"
#include "temp_tree.h"
#include "text.h"

namespace e2e {

using brindlemoor::FileHandle;
using brindlemoor::Handle;

// The machine these tests were built for, which is the one their launcher was built for.
#if defined(_M_ARM64) || defined(__aarch64__)
constexpr WORD targetMachine = IMAGE_FILE_MACHINE_ARM64;
#elif defined(_M_X64) || defined(__x86_64__)
constexpr WORD targetMachine = IMAGE_FILE_MACHINE_AMD64;
#else
#error "the launcher is built for x64 and ARM64"
#endif
constexpr bool arm64 = targetMachine == IMAGE_FILE_MACHINE_ARM64;

// The folder that holds the test executables, the launcher and the stand-in.
inline std::wstring binaryDir() {
  std::wstring name(32768, L'\0');
  name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  return name.substr(0, name.find_last_of(L'\\'));
}

// The launcher under test: the one BRINDLEMOOR_LAUNCHER_UNDER_TEST names (another
// toolchain's build of the same sources), else the one built beside the tests.
inline std::wstring launcherPath() {
  std::wstring given(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"BRINDLEMOOR_LAUNCHER_UNDER_TEST", given.data(),
                                               static_cast<DWORD>(given.size()));
  if (length > 0 && length < given.size()) return given.substr(0, length);
  return binaryDir() + L"\\" + expected::brand().name + L".exe";
}
inline std::wstring standinPath() { return binaryDir() + L"\\standin.exe"; }

inline bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool sameFile(const std::wstring& a, const std::wstring& b) {
  return brindlemoor::sameFile(text::of(a), text::of(b));
}

// Shares everything: the stand-in renames its record into place, and until the renaming
// handle (opened for DELETE) is closed, an open that does not share deletion fails with a
// sharing violation (197 of 3,000 opens right after the rename, under Wine).
inline std::vector<unsigned char> readBytes(const std::wstring& path) {
  const FileHandle file{CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr)};
  std::vector<unsigned char> data;
  if (!file) return data;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get().h, &size)) return data;
  data.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  const DWORD bytes = static_cast<DWORD>(data.size());
  if (!ReadFile(file.get().h, data.data(), bytes, &got, nullptr) || got != bytes) data.clear();
  return data;
}

inline std::vector<wchar_t> readWide(const std::wstring& path) {
  const std::vector<unsigned char> bytes = readBytes(path);
  std::vector<wchar_t> wide(bytes.size() / sizeof(wchar_t));
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

inline std::vector<record::Record> readRecords(const std::wstring& dir) {
  std::vector<record::Record> records;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((dir + L"\\*.rec").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return records;
  do {
    if (auto r = record::decode(readWide(dir + L"\\" + found.cFileName))) records.push_back(*r);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return records;
}

// An environment block with the variables given and the few that any Windows process needs.
inline std::vector<wchar_t> environmentBlock(std::map<std::wstring, std::wstring> vars) {
  for (const wchar_t* name : {L"SystemRoot", L"windir", L"SystemDrive"}) {
    if (!vars.contains(name) && brindlemoor::envExists(name)) vars[name] = text::env(name);
  }
  std::vector<std::pair<std::wstring, std::wstring>> sorted(vars.begin(), vars.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), -1, b.first.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::vector<wchar_t> block;
  for (const auto& [name, value] : sorted) {
    const std::wstring entry = name + L"=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// One process that entered a launcher's job, as the job's completion port reported it.
struct Process {
  DWORD id = 0;
  std::wstring image;             // its executable, when the platform could name it
  bool opened = false;            // the rig held a handle to it before it was gone
  bool ranCode = false;           // it wrote its record, which the stand-in does first thing
  bool running = false;           // still running once the launcher had exited
  DWORD exitCode = STILL_ACTIVE;  // how it ended, when the rig held a handle to it
};

struct Outcome {
  bool finished = false;
  DWORD exitCode = 1;
  std::vector<Process> processes;  // what entered the launcher's job besides it, in order
  std::size_t aliveAfterExit = 0;  // of those, still running once the launcher had exited
  bool leakedHandle = false;       // an inheritable handle of the launcher reached a child
  std::vector<record::Record> records;
  std::set<std::wstring> created;  // what appeared in the tree during the run
  std::size_t strays = 0;          // children of the batch that did not end when released
  std::string setupError;          // the step of the test's own that failed, if one did

  // Every process the launcher started, whether or not it ran.
  std::size_t children() const { return processes.size(); }
  // Children that ran code of their own: the launcher may start at most one.
  std::size_t ran() const {
    return static_cast<std::size_t>(std::count_if(processes.begin(), processes.end(),
                                                  [](const Process& p) { return p.ranCode; }));
  }
  // Children the platform created and ended before they ran a single instruction of their
  // own: what a failed CreateProcessW can leave behind under Wine.
  std::vector<Process> aborted() const {
    std::vector<Process> list;
    for (const Process& p : processes) {
      if (!p.ranCode && !p.running) list.push_back(p);
    }
    return list;
  }
};

inline std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

inline std::string hex(DWORD n) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(n));
  return text;
}

// What the job saw of one child, for a failure message.
inline std::string describe(const Process& p) {
  const std::string image = !p.image.empty() ? narrow(p.image)
                            : p.opened       ? "image never named"
                                             : "gone before it could be opened";
  const std::string ending = p.running                    ? "running"
                             : p.exitCode == STILL_ACTIVE ? "ended, exit code unknown"
                                                          : "exit code " + hex(p.exitCode);
  return "process " + std::to_string(p.id) + " (" + image + ", " +
         (p.ranCode ? "ran" : "wrote no record") + ", " + ending + ")";
}

inline std::string describe(const Outcome& run) {
  std::string text = "finished " + std::to_string(run.finished) + ", exit " +
                     std::to_string(run.exitCode) + ", children " + std::to_string(run.children()) +
                     ", alive " + std::to_string(run.aliveAfterExit) + ", records " +
                     std::to_string(run.records.size()) + " " + run.setupError;
  for (const Process& p : run.processes) text += "; " + describe(p);
  return text;
}

// Every file and folder below `dir` (long paths included), records folders left out.
inline void listTree(const std::wstring& dir, std::set<std::wstring>& out) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((L"\\\\?\\" + dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || name.starts_with(L"records-")) continue;
    out.insert(dir + L"\\" + name);
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
      listTree(dir + L"\\" + name, out);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Every process that starts inside a job stays counted in it, however short its life, and
// the job posts a message to its completion port as each one enters and leaves; Wine 8 posts
// JOB_OBJECT_MSG_NEW_PROCESS and JOB_OBJECT_MSG_EXIT_PROCESS (never the abnormal-exit one).
// A thread takes each message as it comes and opens the new process at once, so even one
// that ends within a millisecond is usually caught with its image and, later, its exit code.
struct Entered {
  DWORD id = 0;
  Handle process;  // null when it was gone before it could be opened
  std::wstring image;
};

struct JobWatch {
  Handle port{CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
  std::mutex lock;
  std::vector<std::vector<Entered>> entered;  // by job, in the order the job reported them
  std::thread pump;

  static constexpr ULONG_PTR flushKey = ~ULONG_PTR{0};
  static constexpr ULONG_PTR stopKey = ~ULONG_PTR{0} - 1;

  JobWatch() {
    if (port) pump = std::thread([this] { run(); });
  }
  ~JobWatch() {
    if (pump.joinable()) {
      static_cast<void>(PostQueuedCompletionStatus(port.get(), 0, stopKey, nullptr));
      pump.join();
    }
  }
  JobWatch(const JobWatch&) = delete;
  JobWatch& operator=(const JobWatch&) = delete;

  void run() {
    for (;;) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED data = nullptr;
      if (!GetQueuedCompletionStatus(port.get(), &message, &key, &data, INFINITE)) return;
      if (key == stopKey) return;
      if (key == flushKey) {
        SetEvent(static_cast<HANDLE>(data));
        continue;
      }
      if (message != JOB_OBJECT_MSG_NEW_PROCESS) continue;
      Entered e;
      e.id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
      e.process.reset(OpenProcess(
          PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, e.id));
      if (e.process) e.image = imageOf(e.process.get());
      const std::lock_guard<std::mutex> hold(lock);
      if (key < entered.size()) entered[key].push_back(std::move(e));
    }
  }

  static std::wstring imageOf(HANDLE process) {
    std::wstring name(32768, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!QueryFullProcessImageNameW(process, 0, name.data(), &size)) return {};
    name.resize(size);
    return name;
  }

  // A job of its own for `process`, reporting to this watch; its index names it later.
  Handle watch(HANDLE process, std::size_t& index) {
    {
      const std::lock_guard<std::mutex> hold(lock);
      index = entered.size();
      entered.emplace_back();
    }
    Handle job{CreateJobObjectW(nullptr, nullptr)};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT report{reinterpret_cast<PVOID>(index), port.get()};
    if (!pump.joinable() || !job ||
        !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) ||
        !SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &report,
                                 sizeof report) ||
        !AssignProcessToJobObject(job.get(), process)) {
      return nullptr;
    }
    return job;
  }

  // Waits until the thread has taken every message posted so far: a port hands its packets
  // out in the order they came.
  bool flush() {
    const Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    return done &&
           PostQueuedCompletionStatus(port.get(), 0, flushKey,
                                      static_cast<LPOVERLAPPED>(done.get())) &&
           WaitForSingleObject(done.get(), 30000) == WAIT_OBJECT_0;
  }

  // Wine names a process's image only once the process has mapped it, which is after the
  // job reports it; so a name not known then is asked for again now.
  std::vector<Entered> take(std::size_t index) {
    std::vector<Entered> list;
    {
      const std::lock_guard<std::mutex> hold(lock);
      list = std::move(entered.at(index));
    }
    for (Entered& e : list) {
      if (e.process && e.image.empty()) e.image = imageOf(e.process.get());
    }
    return list;
  }
};

inline std::size_t processesEverIn(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr)) {
    return 0;
  }
  return info.TotalProcesses;
}

inline bool waitForFile(const std::wstring& path, HANDLE process) {
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
      return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
  }
  return false;
}

// A temporary tree with stand-in browsers placed where the test wants them.
struct Layout {
  temp::Tree tree;
  const std::wstring& root;
  unsigned launches = 0;
  unsigned startRetries = 0;  // starts of the launcher that the platform failed and were retried
  std::wstring launcher = launcherPath();  // the executable to start

  explicit Layout(const std::wstring& label) : tree(label), root(tree.root) {}
  std::wstring operator/(const std::wstring& relative) const { return tree / relative; }

  // Copies the stand-in to `relative`, creating its folders; returns the full path.
  std::wstring standin(const std::wstring& relative) const {
    const std::wstring target = tree / relative;
    const bool placed = temp::makeDirs(target.substr(0, target.find_last_of(L'\\'))) &&
                        CopyFileW(standinPath().c_str(), target.c_str(), FALSE);
    return placed ? target : std::wstring();
  }
  std::wstring browser(const std::wstring& rootFolder, const std::wstring& below) const {
    return standin(rootFolder + L"\\" + below);
  }

  // Starts the launcher with exactly `vars` (plus what any process needs), in `cwd`,
  // and with an inheritable pipe handle of its own, then watches what it started.
  Outcome launch(const std::map<std::wstring, std::wstring>& vars, const std::wstring& cwd = {},
                 const std::wstring& arguments = {}) {
    return std::move(launchTogether(1, vars, cwd, arguments).front());
  }

  // The same for `count` launchers, created suspended and then let go all at once.
  std::vector<Outcome> launchTogether(std::size_t count,
                                      const std::map<std::wstring, std::wstring>& vars,
                                      std::wstring cwd = {}, const std::wstring& arguments = {}) {
    const unsigned batch = ++launches;
    auto failed = [count](const char* step) {
      Outcome outcome;
      outcome.setupError =
          std::string(step) + " failed with error " + std::to_string(GetLastError());
      return std::vector<Outcome>(count, outcome);
    };
    if (cwd.empty()) cwd = tree / L"work";
    if (!temp::makeDirs(cwd)) return failed("creating the working directory");
    // A working shell host is always within reach through PATH unless the test says what
    // PATH is: a launch that starts a browser and then the fallback too starts two children,
    // which the accounting below refuses.
    std::map<std::wstring, std::wstring> withHost = vars;
    if (!withHost.contains(L"PATH")) {
      const std::wstring host = tree / L"fallback-host\\rundll32.exe";
      if (GetFileAttributesW(host.c_str()) == INVALID_FILE_ATTRIBUTES &&
          standin(L"fallback-host\\rundll32.exe").empty()) {
        return failed("placing the fallback host");
      }
      withHost[L"PATH"] = tree / L"fallback-host";
    }
    const std::wstring releaseName =
        L"brindlemoor-release-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(reinterpret_cast<std::uintptr_t>(this)) + L"-" + std::to_wstring(batch);
    const Handle release{CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str())};

    // The write end is the launchers' to inherit; if a child still holds it once the
    // launchers have gone, the pipe is not broken.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!release) return failed("CreateEventW");
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return failed("CreatePipe");
    const Handle reader{readEnd};
    Handle writer{writeEnd};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::set<std::wstring> before;
    listTree(root, before);

    std::vector<std::wstring> records;
    std::vector<Handle> launchers;
    std::vector<Handle> threads;
    JobWatch watch;  // outlives the jobs, which end what is left in them when closed
    std::vector<Handle> jobs;
    std::vector<std::size_t> watched;
    for (std::size_t i = 0; i < count; ++i) {
      records.push_back(tree / (L"records-" + std::to_wstring(batch) + L"-" + std::to_wstring(i)));
      if (!temp::makeDirs(records.back())) return failed("creating the records folder");
      std::map<std::wstring, std::wstring> all = withHost;
      all[L"BRINDLEMOOR_RECORD_DIR"] = records.back();
      all[L"BRINDLEMOOR_RELEASE_EVENT"] = releaseName;
      std::vector<wchar_t> block = environmentBlock(all);
      std::wstring line = L"\"" + launcher + L"\"" + arguments;
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION started{};
      // Wine now and then fails a process start with an internal error (1359) under load;
      // that is the platform and the test's own start, so it is tried again and counted.
      bool created = false;
      for (int attempt = 0; attempt < 3 && !created; ++attempt) {
        if (attempt > 0) ++startRetries;
        created = CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(),
                                 cwd.c_str(), &startup, &started);
      }
      if (!created) return failed("CreateProcessW of the launcher");
      launchers.emplace_back(started.hProcess);
      threads.emplace_back(started.hThread);
      watched.push_back(0);
      jobs.push_back(watch.watch(started.hProcess, watched.back()));
      if (!jobs.back()) return failed("putting the launcher in a job");
    }
    writer.reset();
    for (const Handle& thread : threads) ResumeThread(thread.get());

    std::vector<Outcome> outcomes(count);
    std::vector<Handle> children;
    for (std::size_t i = 0; i < count; ++i) {
      Outcome& run = outcomes[i];
      run.finished = WaitForSingleObject(launchers[i].get(), 60000) == WAIT_OBJECT_0;
      GetExitCodeProcess(launchers[i].get(), &run.exitCode);
    }
    if (!watch.flush()) return failed("reading the jobs' messages");
    for (std::size_t i = 0; i < count; ++i) {
      Outcome& run = outcomes[i];
      std::vector<Entered> entered = watch.take(watched[i]);
      const std::size_t ever = processesEverIn(jobs[i].get());
      if (ever != entered.size()) {
        run.setupError = "the job counted " + std::to_string(ever) + " processes, its port " +
                         std::to_string(entered.size());
      }
      const DWORD launcherId = GetProcessId(launchers[i].get());
      for (Entered& e : entered) {
        if (e.id == launcherId) continue;
        Process p;
        p.id = e.id;
        p.image = e.image;
        p.opened = static_cast<bool>(e.process);
        const std::wstring file = records[i] + L"\\" + std::to_wstring(e.id) + L".rec";
        if (e.process) {
          waitForFile(file, e.process.get());
          if (GetExitCodeProcess(e.process.get(), &p.exitCode) && p.exitCode == STILL_ACTIVE) {
            p.running = true;
            ++run.aliveAfterExit;
          }
          children.push_back(std::move(e.process));
        }
        p.ranCode = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
        run.processes.push_back(std::move(p));
      }
    }
    DWORD available = 0;
    const bool leaked = PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) != 0;
    std::set<std::wstring> after;
    listTree(root, after);
    std::set<std::wstring> created;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(created, created.end()));
    for (std::size_t i = 0; i < count; ++i) {
      outcomes[i].leakedHandle = leaked;
      outcomes[i].records = readRecords(records[i]);
      outcomes[i].created = created;
    }

    SetEvent(release.get());
    std::size_t strays = 0;
    for (const Handle& child : children) {
      if (WaitForSingleObject(child.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(child.get(), 1);
        ++strays;
      }
    }
    for (Outcome& run : outcomes) run.strays = strays;
    return outcomes;
  }
};

}  // namespace e2e
