// The real launcher, started the way the shell starts it but with an environment and
// working directory of the test's choosing, against stand-in browsers laid out in a
// temporary tree. The stand-in records how it was started (see record.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "expect_run.h"

using namespace brindlemoor;
using e2e::browserArgv;
using e2e::chromeBelow;
using e2e::edgeBelow;
using e2e::Layout;
using e2e::Outcome;
using e2e::profileBelow;

namespace {

TEST(Launch, EdgeBelowProgramFilesX86WithTheExactCommandLine) {
  Layout at(L"edge");
  const std::wstring edge = at.browser(L"pf86", edgeBelow);
  at.browser(L"pf86", chromeBelow);
  at.browser(L"pf", edgeBelow);
  const std::wstring local = at / L"Local";
  const Outcome run = at.launch({{L"ProgramFiles(x86)", at / L"pf86"},
                                 {L"ProgramFiles", at / L"pf"},
                                 {L"LocalAppData", local}});
  e2e::expectSoundRun(run);
  const std::wstring profile = local + profileBelow;
  EXPECT_TRUE(e2e::isDirectory(profile)) << "profile directory created";
  if (!e2e::expectOneStart(run, browserArgv(edge, profile))) return;
  EXPECT_EQ(run.records[0].commandLine,
            edge + L" --app=" + expected::brand().url + L" --user-data-dir=" + profile +
                L" --window-size=1200,860 --no-first-run --no-default-browser-check");
}

// Every case has a working shell host in PATH (the rig puts one there), so a launcher that
// went on to the fallback after a browser started would show two children.
struct OrderCase {
  const wchar_t* name;
  std::vector<std::pair<std::wstring, std::wstring>> browsers;  // root folder, path below
  std::vector<std::wstring> directories;                        // in the way of a candidate
  std::vector<std::wstring> files;             // where a candidate would be, but not a program
  std::map<std::wstring, std::wstring> roots;  // variable -> root folder
  std::wstring want;                           // root folder\path below
};

TEST(Launch, CandidatesAreTriedInOrder) {
  const OrderCase cases[] = {
      {L"Chrome in the x86 root before Edge in the next",
       {{L"pf", edgeBelow}, {L"pf86", chromeBelow}},
       {},
       {},
       {{L"ProgramFiles(x86)", L"pf86"}, {L"ProgramFiles", L"pf"}},
       L"pf86\\" + chromeBelow},
      {L"x86 root unset",
       {{L"pf", edgeBelow}},
       {},
       {},
       {{L"ProgramFiles", L"pf"}},
       L"pf\\" + edgeBelow},
      {L"only LocalAppData holds Chrome",
       {{L"Local", chromeBelow}},
       {},
       {},
       {{L"ProgramFiles(x86)", L"pf86"}, {L"ProgramFiles", L"pf"}, {L"LocalAppData", L"Local"}},
       L"Local\\" + chromeBelow},
      {L"a directory where Edge would be is passed over",
       {{L"pf86", chromeBelow}},
       {L"pf86\\" + edgeBelow},
       {},
       {{L"ProgramFiles(x86)", L"pf86"}},
       L"pf86\\" + chromeBelow},
      {L"a file that cannot run where Edge would be is passed over",
       {{L"pf", chromeBelow}},
       {},
       {L"pf86\\" + edgeBelow},
       {{L"ProgramFiles(x86)", L"pf86"}, {L"ProgramFiles", L"pf"}},
       L"pf\\" + chromeBelow},
  };
  for (const OrderCase& c : cases) {
    Layout at(L"order");
    for (const auto& [root, below] : c.browsers) at.browser(root, below);
    for (const std::wstring& dir : c.directories) ASSERT_TRUE(temp::makeDirs(at / dir));
    for (const std::wstring& file : c.files) {
      ASSERT_TRUE(temp::makeDirs((at / file).substr(0, (at / file).find_last_of(L'\\'))));
      ASSERT_TRUE(temp::writeFile(at / file));
    }
    std::map<std::wstring, std::wstring> env;
    for (const auto& [name, root] : c.roots) env[name] = at / root;
    if (!env.contains(L"LocalAppData")) env[L"LocalAppData"] = at / L"profile";
    const Outcome run = at.launch(env);
    SCOPED_TRACE(c.name);
    e2e::expectSoundRun(run);
    if (!e2e::expectOneStart(run, browserArgv(at / c.want, env[L"LocalAppData"] + profileBelow)))
      continue;
    EXPECT_TRUE(e2e::sameFile(run.records[0].module, at / c.want)) << c.name;
  }
}

struct ProfileCase {
  const wchar_t* name;
  std::wstring local;  // "%B" stands for the tree; "" for an empty LocalAppData
  std::wstring quotedEntry;
  bool created;  // whether this file system can hold the name
};

TEST(Launch, ProfileDirectoryFollowsLocalAppData) {
  const ProfileCase cases[] = {
      {L"with a blank", L"%B\\Ann Lee\\Local",
       L"\"--user-data-dir=%B\\Ann Lee\\Local" + profileBelow + L"\"", true},
      {L"non-ASCII", L"%B\\Zo\u00eb\\\u65e5\u672c\U0001F600",
       L"--user-data-dir=%B\\Zo\u00eb\\\u65e5\u672c\U0001F600" + profileBelow, true},
      {L"unpaired surrogate", L"%B\\odd\xD800name",
       L"--user-data-dir=%B\\odd\xD800name" + profileBelow, false},
      {L"empty", L"", L"--user-data-dir=" + profileBelow.substr(1), true},
  };
  for (const ProfileCase& c : cases) {
    Layout at(L"profile");
    const std::wstring edge = at.browser(L"pf86", edgeBelow);
    const std::wstring local = temp::expand(c.local, at.root);
    const Outcome run =
        at.launch({{L"ProgramFiles(x86)", at / L"pf86"}, {L"LocalAppData", local}}, at / L"work");
    SCOPED_TRACE(c.name);
    e2e::expectSoundRun(run);
    const std::wstring profile = local.empty() ? profileBelow.substr(1) : local + profileBelow;
    const std::wstring where = local.empty() ? at / L"work" + profileBelow : profile;
    if (c.created) {
      EXPECT_TRUE(e2e::isDirectory(where)) << c.name;
    }
    if (!e2e::expectOneStart(run, browserArgv(edge, profile))) continue;
    EXPECT_NE(run.records[0].commandLine.find(L" " + temp::expand(c.quotedEntry, at.root) + L" "),
              std::wstring::npos)
        << c.name << ": " << run.records[0].commandLine;
  }
}

TEST(Launch, ArgumentsChangeNothing) {
  Layout at(L"args");
  const std::wstring edge = at.browser(L"pf86", edgeBelow);
  const std::map<std::wstring, std::wstring> env{{L"ProgramFiles(x86)", at / L"pf86"},
                                                 {L"LocalAppData", at / L"Local"}};
  const Outcome plain = at.launch(env);
  const Outcome given =
      at.launch(env, at / L"work", L" --app=https://evil.example/ \"C:\\x y\" /?");
  e2e::expectSoundRun(plain);
  e2e::expectSoundRun(given);
  const std::vector<std::wstring> want = browserArgv(edge, at / L"Local" + profileBelow);
  const bool plainStarted = e2e::expectOneStart(plain, want);
  const bool givenStarted = e2e::expectOneStart(given, want);
  if (!plainStarted || !givenStarted) return;
  EXPECT_EQ(given.records[0].commandLine, plain.records[0].commandLine);
}

TEST(Fallback, NoBrowserHandsTheAddressToTheShell) {
  Layout at(L"fallback");
  const std::wstring host = at.standin(L"sys\\rundll32.exe");
  const std::wstring local = at / L"Local";
  const Outcome run = at.launch({{L"ProgramFiles(x86)", at / L"pf86"},
                                 {L"ProgramFiles", at / L"pf"},
                                 {L"LocalAppData", local},
                                 {L"PATH", at / L"empty;" + at / L"sys"},
                                 {L"PATHEXT", L".COM;.EXE"}});
  e2e::expectSoundRun(run);
  EXPECT_TRUE(e2e::isDirectory(local + profileBelow))
      << "the profile directory is made even when no browser is found";
  const std::wstring url = expected::brand().url;
  if (!e2e::expectOneStart(run, {L"rundll32", L"url.dll,FileProtocolHandler", url})) return;
  EXPECT_EQ(run.records[0].commandLine, L"rundll32 url.dll,FileProtocolHandler " + url);
  EXPECT_TRUE(e2e::sameFile(run.records[0].module, host));
}

// A LocalAppData that Windows holds but that leaves no room for the profile below it: no
// browser could be given a command line Windows takes, so the shell opens the address, and
// nothing is created.
TEST(Fallback, ProfilePathLongerThanWindowsTakesLeavesTheShell) {
  Layout at(L"toolong");
  at.browser(L"pf86", edgeBelow);
  const std::wstring host = at.standin(L"sys\\rundll32.exe");
  std::wstring local = at / L"Local";
  while (local.size() < brindlemoor::maxText - 10) local += L"\\" + std::wstring(200, L'l');
  local.resize(brindlemoor::maxText - 10);
  const Outcome run = at.launch(
      {{L"ProgramFiles(x86)", at / L"pf86"}, {L"LocalAppData", local}, {L"PATH", at / L"sys"}});
  e2e::expectSoundRun(run);
  EXPECT_TRUE(run.created.empty()) << "created " << run.created.size() << " paths";
  const std::wstring url = expected::brand().url;
  if (!e2e::expectOneStart(run, {L"rundll32", L"url.dll,FileProtocolHandler", url})) return;
  EXPECT_TRUE(e2e::sameFile(run.records[0].module, host));
}

TEST(Fallback, PlantedHostInWorkingDirectoryStartsNothing) {
  Layout at(L"planted");
  at.standin(L"sys\\rundll32.exe");
  at.standin(L"work\\rundll32.exe");
  const Outcome run =
      at.launch({{L"LocalAppData", at / L"Local"}, {L"PATH", at / L"sys"}}, at / L"work");
  e2e::expectSoundRun(run);
  EXPECT_EQ(run.children(), 0u);
}

// The variable exists, with an empty value: that is enough to keep the search out of the
// working directory, so the planted host there is never looked at and PATH's is started.
TEST(Fallback, EmptyNoDefaultCurrentDirectoryInExePathStillSkipsTheWorkingDirectory) {
  Layout at(L"nodefault");
  const std::wstring host = at.standin(L"sys\\rundll32.exe");
  at.standin(L"work\\rundll32.exe");
  const Outcome run = at.launch({{L"LocalAppData", at / L"Local"},
                                 {L"PATH", at / L"sys"},
                                 {L"NoDefaultCurrentDirectoryInExePath", L""}},
                                at / L"work");
  e2e::expectSoundRun(run);
  const std::wstring url = expected::brand().url;
  if (!e2e::expectOneStart(run, {L"rundll32", L"url.dll,FileProtocolHandler", url})) return;
  EXPECT_TRUE(e2e::sameFile(run.records[0].module, host)) << "PATH's host, not the planted one";
}

TEST(Fallback, HostFoundNowhereStartsNothing) {
  Layout at(L"nohost");
  const Outcome run = at.launch({{L"LocalAppData", at / L"Local"}, {L"PATH", at / L"nothing"}});
  e2e::expectSoundRun(run);
  EXPECT_EQ(run.children(), 0u);
}

}  // namespace
