// What every launch must show, whatever the case.
#pragma once

#include <gtest/gtest.h>

#include "e2e.h"
#include "expected.h"

namespace e2e {

// The profile directory below LocalAppData: the brand's one-word name, then "Browser".
inline const std::wstring profileBelow = L"\\" + expected::brand().name + L"\\Browser";

// Where the browsers live below an installation root.
inline const std::wstring edgeBelow = L"Microsoft\\Edge\\Application\\msedge.exe";
inline const std::wstring chromeBelow = L"Google\\Chrome\\Application\\chrome.exe";

// The arguments a browser must get, written out here rather than taken from the launcher.
inline std::vector<std::wstring> browserArgv(const std::wstring& exe, const std::wstring& profile) {
  return {exe,
          L"--app=" + expected::brand().url,
          L"--user-data-dir=" + profile,
          L"--window-size=1200,860",
          L"--no-first-run",
          L"--no-default-browser-check"};
}

inline std::vector<std::wstring> fallbackArgv() {
  return {L"rundll32", L"url.dll,FileProtocolHandler", expected::brand().url};
}

// Every run: exit status 0, at most one child that ran, every child still running once the
// launcher is gone unless the platform ended it before it ran (a failed start, after which
// the launcher rightly moves on), each started hidden with the null device as its standard
// handles, and no handle leaked.
inline void expectSoundRun(const Outcome& run) {
  EXPECT_EQ(run.setupError, "");
  EXPECT_TRUE(run.finished) << "the launcher did not exit";
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(run.leakedHandle) << "a handle the launcher inherited reached the child";
  EXPECT_LE(run.ran(), 1u) << "more than one child of the launcher ran: " << describe(run);
  EXPECT_EQ(run.records.size(), run.ran()) << "every child that ran wrote one record";
  EXPECT_EQ(run.aliveAfterExit, run.ran()) << "children outlive the launcher: " << describe(run);
  EXPECT_EQ(run.strays, 0u) << "children that did not end when told to";
  for (const record::Record& r : run.records) {
    EXPECT_EQ(r.flags, static_cast<DWORD>(STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW));
    EXPECT_EQ(r.show, static_cast<DWORD>(SW_HIDE));
    EXPECT_EQ(r.inputType, static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_EQ(r.outputType, static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_EQ(r.errorType, static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_TRUE(r.outputIsError);
    EXPECT_TRUE(r.inputReadsNothing);
    EXPECT_TRUE(r.outputTakesWrites);
    EXPECT_TRUE(r.errorTakesWrites);
    EXPECT_TRUE(r.inputRefusesWrites) << "standard input is open for reading only";
  }
}

// The last element of a path, the file's own name.
inline std::wstring fileName(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/") + 1);
}

// Whether the one child that ran got `argv`. A start that the platform ended before it ran
// (Wine does that now and then under load; CreateProcessW then fails) makes the launcher
// move on, as the rules say, so what runs after it is not what the test laid out: the run
// then only shows that the start the platform ended was of the program expected, and that
// nothing of that program ran. The caller checks no more of such a run.
inline bool expectOneStart(const Outcome& run, const std::vector<std::wstring>& argv) {
  const std::vector<Process> aborted = run.aborted();
  if (aborted.empty()) {
    EXPECT_EQ(run.children(), 1u) << describe(run);
    if (run.records.size() != 1) return false;
    EXPECT_EQ(run.records[0].argv, argv);
    return run.records[0].argv == argv;
  }
  std::printf("[ aborted  ] the platform ended a start before it ran: %s\n", describe(run).c_str());
  const std::wstring wanted = fileName(argv.at(0));
  const Process& first = aborted.front();
  EXPECT_TRUE(first.image.empty() || brindlemoor::equalsIgnoringCase(fileName(first.image), wanted))
      << "the first start the platform ended was not of " << narrow(wanted) << ": "
      << describe(run);
  for (const record::Record& r : run.records) {
    EXPECT_FALSE(!first.image.empty() && e2e::sameFile(r.module, first.image))
        << "the program whose start failed ran after all: " << describe(run);
  }
  return false;
}

}  // namespace e2e
