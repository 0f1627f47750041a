// What every launch must show, whatever the case.
#pragma once

#include <gtest/gtest.h>

#include "e2e.h"

namespace e2e {

// Where the browsers live below an installation root.
inline const std::wstring edgeBelow = L"Microsoft\\Edge\\Application\\msedge.exe";
inline const std::wstring chromeBelow = L"Google\\Chrome\\Application\\chrome.exe";

// The arguments a browser must get, written out here rather than taken from the launcher.
inline std::vector<std::wstring> browserArgv(const std::wstring& exe, const std::wstring& profile) {
  return {exe,
          L"--app=" + std::wstring(brindlemoor::appURL),
          L"--user-data-dir=" + profile,
          L"--window-size=1200,860",
          L"--no-first-run",
          L"--no-default-browser-check"};
}

inline std::vector<std::wstring> fallbackArgv() {
  return {L"rundll32", L"url.dll,FileProtocolHandler", std::wstring(brindlemoor::appURL)};
}

// Every run: exit status 0, every child still running once the launcher is gone, each
// started hidden with the null device as its standard handles, and no handle leaked.
inline void expectSoundRun(const Outcome& run) {
  EXPECT_EQ(run.setupError, "");
  EXPECT_TRUE(run.finished) << "the launcher did not exit";
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(run.leakedHandle) << "a handle the launcher inherited reached the child";
  EXPECT_EQ(run.records.size(), run.children) << "every child wrote a record";
  EXPECT_EQ(run.aliveAfterExit, run.children) << "children outlive the launcher";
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
  }
}

}  // namespace e2e
