// Starting the real Brindlemoor.exe in a laid-out tree and seeing what it started.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher.h"
#include "record.h"
#include "temp_tree.h"

namespace e2e {

using brindlemoor::FileHandle;
using brindlemoor::Handle;

// The folder that holds the test executables, Brindlemoor.exe and the stand-in.
inline std::wstring binaryDir() {
  std::wstring name(32768, L'\0');
  name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  return name.substr(0, name.find_last_of(L'\\'));
}

inline std::wstring launcherPath() { return binaryDir() + L"\\Brindlemoor.exe"; }
inline std::wstring standinPath() { return binaryDir() + L"\\standin.exe"; }

inline bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool sameFile(const std::wstring& a, const std::wstring& b) {
  const auto x = brindlemoor::fileInfo(a);
  const auto y = brindlemoor::fileInfo(b);
  return x && y && brindlemoor::sameFile(*x, *y);
}

inline std::vector<unsigned char> readBytes(const std::wstring& path) {
  const FileHandle file{
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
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
    if (!vars.contains(name) && brindlemoor::envExists(name))
      vars[name] = brindlemoor::envValue(name);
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

struct Outcome {
  bool finished = false;
  DWORD exitCode = 1;
  std::size_t children = 0;        // processes whose parent was the launcher
  std::size_t aliveAfterExit = 0;  // of those, still running once the launcher had exited
  bool leakedHandle = false;       // an inheritable handle of the launcher reached a child
  std::vector<record::Record> records;
  std::set<std::wstring> created;  // what appeared in the tree during the run
  std::size_t strays = 0;          // children of the batch that did not end when released
  std::string setupError;          // the step of the test's own that failed, if one did
};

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

// Every process that starts inside a job stays counted in it, however short its life, so
// the job of a launcher tells exactly how many children it started. The launcher itself is
// the first of them.
inline Handle jobFor(HANDLE process) {
  Handle job{CreateJobObjectW(nullptr, nullptr)};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job ||
      !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits) ||
      !AssignProcessToJobObject(job.get(), process)) {
    return nullptr;
  }
  return job;
}

inline std::size_t processesEverIn(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr)) {
    return 0;
  }
  return info.TotalProcesses;
}

// The processes of a job that are still running.
inline std::vector<Handle> runningIn(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 64;
  std::vector<Handle> running;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    return running;
  }
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    Handle p{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                         static_cast<DWORD>(ids.list.ProcessIdList[i]))};
    if (p) running.push_back(std::move(p));
  }
  return running;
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

  // Starts Brindlemoor.exe with exactly `vars` (plus what any process needs), in `cwd`,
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
    std::vector<Handle> jobs;
    for (std::size_t i = 0; i < count; ++i) {
      records.push_back(tree / (L"records-" + std::to_wstring(batch) + L"-" + std::to_wstring(i)));
      if (!temp::makeDirs(records.back())) return failed("creating the records folder");
      std::map<std::wstring, std::wstring> all = vars;
      all[L"BRINDLEMOOR_RECORD_DIR"] = records.back();
      all[L"BRINDLEMOOR_RELEASE_EVENT"] = releaseName;
      std::vector<wchar_t> block = environmentBlock(all);
      std::wstring line = L"\"" + launcherPath() + L"\"" + arguments;
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION started{};
      // Wine now and then fails a process start with an internal error (1359) under load;
      // that is the platform and the test's own start, so it is tried again and counted.
      bool created = false;
      for (int attempt = 0; attempt < 3 && !created; ++attempt) {
        if (attempt > 0) ++startRetries;
        created = CreateProcessW(launcherPath().c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(),
                                 cwd.c_str(), &startup, &started);
      }
      if (!created) return failed("CreateProcessW of the launcher");
      launchers.emplace_back(started.hProcess);
      threads.emplace_back(started.hThread);
      jobs.push_back(jobFor(started.hProcess));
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
      const std::size_t ever = processesEverIn(jobs[i].get());
      run.children = ever > 0 ? ever - 1 : 0;
      for (Handle& child : runningIn(jobs[i].get())) {
        const std::wstring file =
            records[i] + L"\\" + std::to_wstring(GetProcessId(child.get())) + L".rec";
        waitForFile(file, child.get());
        DWORD code = 0;
        if (GetExitCodeProcess(child.get(), &code) && code == STILL_ACTIVE) ++run.aliveAfterExit;
        children.push_back(std::move(child));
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
