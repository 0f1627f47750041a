// The launcher on machines we will never see: hostile environments, many starts at once,
// a long run of starts, and a million command lines through the real parser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "expect_run.h"
#include "round_trip.h"

using namespace brindlemoor;
using e2e::browserArgv;
using e2e::chromeBelow;
using e2e::edgeBelow;
using e2e::fallbackArgv;
using e2e::Layout;
using e2e::Outcome;

namespace {

const std::wstring unset = L"<unset>";

// "%B" is the tree; "%L" pads "%B%L" to 30,000 characters with 200-character folders;
// "%K" stands for 999 PATH entries that lead nowhere.
std::wstring expandAll(std::wstring text, const std::wstring& base) {
  text = temp::expand(text, base);
  // Only the first %K is replaced, and the same holds for %L below, so a text may use each once.
  if (const std::size_t at = text.find(L"%K"); at != std::wstring::npos) {
    // The 999 entries come to 9,880 characters: 7 fixed ones each, plus 2,887 digits.
    std::wstring many;
    // Short, so that PATH stays below the 32,767 characters a variable can hold.
    for (int i = 0; i < 999; ++i) many += L"C:\\no\\" + std::to_wstring(i) + L";";
    text.replace(at, 2, many);
  }
  if (const std::size_t at = text.find(L"%L"); at != std::wstring::npos) {
    std::wstring padding;
    // The base must be shorter than 30,000 characters, or this unsigned subtraction wraps. A base
    // of 40 leaves 29,960 to fill; the loop adds 200 at a time up to 30,000, and the resize cuts
    // the last 40.
    const std::size_t want = 30000 - base.size();
    while (padding.size() < want) padding += L"\\" + std::wstring(199, L'x');
    padding.resize(want);
    // The cut can fall just after a separator: a base of 199 wants 29,801, which is 149 whole
    // folders and one backslash. The launcher is expected to drop a trailing backslash, so the
    // expected path would no longer match. Overwriting it keeps the length.
    if (padding.back() == L'\\') padding.back() = L'x';
    text.replace(at, 2, padding);
  }
  return text;
}

// One row of the table. The values of env, argv and profileAt keep their markers until the test
// expands them; browsers and files are joined to the root as they are. An empty browsers list
// means the usual Edge and rundll32.exe, not an empty machine. An argv of nullopt means no child
// may start, and an empty profileAt means nothing may be created.
struct HostileCase {
  const wchar_t* name;
  std::map<std::wstring, std::wstring> env;       // over the usual machine below; `unset` removes
  std::vector<std::wstring> browsers;             // stand-ins to place, relative to the tree
  std::vector<std::wstring> files;                // plain files in the way, relative to the tree
  std::optional<std::vector<std::wstring>> argv;  // what the one child gets, if any starts
  std::wstring profileAt;  // the only path below which the run may create anything
};

// Must stay in step with the default ProgramFiles(x86) and the default browsers in the test below,
// which put Edge at this path.
const std::wstring pfEdge = L"%B\\pf86\\" + edgeBelow;

// Rows on LocalAppData keep the usual Edge and vary only the profile path. The expected argument
// shows the cleaning: slashes turned, dot segments resolved, a trailing backslash dropped. A
// relative value stays relative there, while its profileAt lies under work, where it resolves.
// Rows on PATH and PATHEXT unset ProgramFiles(x86) and place no browser, which forces the
// fallback. A relative first PATH entry must start nothing, although rundll32.exe stands in both
// folders.
std::vector<HostileCase> hostileCases() {
  const std::wstring& bb = e2e::profileBelow;
  // Relative to the tree and below the default LocalAppData, so a plain file placed here blocks
  // the very folder the launcher needs.
  const std::wstring product = L"Local\\" + expected::brand().name;
  const std::wstring sys = L"sys\\rundll32.exe";
  // If the quote were not escaped, it would close the argument early and the debugging switch
  // would become an argument of its own. The expected argv keeps the whole text inside the profile
  // argument.
  const std::wstring quoteSwitch = L"%B\\a\" --remote-debugging-port=9222 \"b";
  return {
      // LocalAppData
      {L"quote with switch text",
       {{L"LocalAppData", quoteSwitch}},
       {},
       {},
       browserArgv(pfEdge, quoteSwitch + bb),
       quoteSwitch + bb},
      {L"trailing backslash",
       {{L"LocalAppData", L"%B\\Local\\"}},
       {},
       {},
       browserArgv(pfEdge, L"%B\\Local" + bb),
       L"%B\\Local" + bb},
      {L"tab",
       {{L"LocalAppData", L"%B\\t\tab"}},
       {},
       {},
       browserArgv(pfEdge, L"%B\\t\tab" + bb),
       L"%B\\t\tab" + bb},
      {L"newline",
       {{L"LocalAppData", L"%B\\n\nl"}},
       {},
       {},
       browserArgv(pfEdge, L"%B\\n\nl" + bb),
       L"%B\\n\nl" + bb},
      {L"unpaired surrogate",
       {{L"LocalAppData", L"%B\\odd\xDC00"}},
       {},
       {},
       browserArgv(pfEdge, L"%B\\odd\xDC00" + bb),
       L"%B\\odd\xDC00" + bb},
      {L"30,000 characters",
       {{L"LocalAppData", L"%B%L"}},
       {},
       {},
       browserArgv(pfEdge, L"%B%L" + bb),
       L"%B%L" + bb},
      {L"UNC path",
       {{L"LocalAppData", L"\\\\server\\share\\Users\\ann"}},
       {},
       {},
       browserArgv(pfEdge, L"\\\\server\\share\\Users\\ann" + bb),
       L""},
      {L"\\\\?\\ form",
       {{L"LocalAppData", L"\\\\?\\%B\\Local"}},
       {},
       {},
       browserArgv(pfEdge, L"\\\\?\\%B\\Local" + bb),
       L"%B\\Local" + bb},
      {L"forward slashes",
       {{L"LocalAppData", L"%B/fwd/Local"}},
       {},
       {},
       browserArgv(pfEdge, L"%B\\fwd\\Local" + bb),
       L"%B\\fwd\\Local" + bb},
      {L"dot segments",
       {{L"LocalAppData", L"%B\\a\\.\\b\\..\\Local"}},
       {},
       {},
       browserArgv(pfEdge, L"%B\\a\\Local" + bb),
       L"%B\\a\\Local" + bb},
      {L"drive alone", {{L"LocalAppData", L"C:"}}, {}, {}, browserArgv(pfEdge, L"C:" + bb), L""},
      {L"relative",
       {{L"LocalAppData", L"rel\\Local"}},
       {},
       {},
       browserArgv(pfEdge, L"rel\\Local" + bb),
       L"%B\\work\\rel\\Local" + bb},
      {L"file where the profile goes",
       {},
       {},
       {product + L"\\Browser"},
       browserArgv(pfEdge, L"%B\\Local" + bb),
       L"%B\\Local" + bb},
      {L"file where a parent goes",
       {},
       {},
       {product},
       browserArgv(pfEdge, L"%B\\Local" + bb),
       L"%B\\Local" + bb},
      // Installation roots
      {L"ProgramFiles(x86) with quotes",
       {{L"ProgramFiles(x86)", L"%B\\pf\"86"}, {L"ProgramFiles", L"%B\\pf"}},
       {L"pf\\" + edgeBelow},
       {},
       browserArgv(L"%B\\pf\\" + edgeBelow, L"%B\\Local" + bb),
       L"%B\\Local" + bb},
      {L"ProgramFiles(x86) relative",
       {{L"ProgramFiles(x86)", L"pfrel"}},
       {L"work\\pfrel\\" + edgeBelow},
       {},
       browserArgv(L"pfrel\\" + edgeBelow, L"%B\\Local" + bb),
       L"%B\\Local" + bb},
      {L"same root twice",
       {{L"ProgramFiles(x86)", L"%B\\same"}, {L"ProgramFiles", L"%B\\same"}},
       {L"same\\" + chromeBelow},
       {},
       browserArgv(L"%B\\same\\" + chromeBelow, L"%B\\Local" + bb),
       L"%B\\Local" + bb},
      // PATH and PATHEXT, with no browser anywhere
      {L"PATH of 1,000 entries",
       {{L"ProgramFiles(x86)", unset}, {L"PATH", L"%K%B\\sys"}},
       {sys},
       {},
       fallbackArgv(),
       L"%B\\Local" + bb},
      {L"quoted PATH entry",
       {{L"ProgramFiles(x86)", unset}, {L"PATH", L"\"%B\\s;y\""}},
       {L"s;y\\rundll32.exe"},
       {},
       fallbackArgv(),
       L"%B\\Local" + bb},
      {L"empty PATH entries",
       {{L"ProgramFiles(x86)", unset}, {L"PATH", L";;%B\\sys;;"}},
       {sys},
       {},
       fallbackArgv(),
       L"%B\\Local" + bb},
      {L"relative first PATH entry",
       {{L"ProgramFiles(x86)", unset}, {L"PATH", L"sysrel;%B\\sys"}},
       {L"work\\sysrel\\rundll32.exe", sys},
       {},
       std::nullopt,
       L"%B\\Local" + bb},
      {L"PATHEXT odd case",
       {{L"ProgramFiles(x86)", unset}, {L"PATHEXT", L".ExE"}},
       {sys},
       {},
       fallbackArgv(),
       L"%B\\Local" + bb},
      {L"PATHEXT without dots",
       {{L"ProgramFiles(x86)", unset}, {L"PATHEXT", L"com;exe"}},
       {sys},
       {},
       fallbackArgv(),
       L"%B\\Local" + bb},
      {L"PATHEXT empty entries",
       {{L"ProgramFiles(x86)", unset}, {L"PATHEXT", L";;.exe;;"}},
       {sys},
       {},
       fallbackArgv(),
       L"%B\\Local" + bb},
  };
}

// Whether `path` is `profile` or one of the folders above it.
bool onProfilePath(const std::wstring& path, const std::wstring& profile) {
  // The second test stops a match in the middle of a name: C:\t\Lo is a prefix of C:\t\Local, but
  // the next character is c, not a backslash. The index is in range because starts_with has
  // already shown that path is no longer than profile. Anything below the profile is refused too.
  return profile.starts_with(path) &&
         (profile.size() == path.size() || profile[path.size()] == L'\\');
}

// A passing EXPECT records no part, so a rise between two calls marks a failure. Works only while
// a test is running, since there is no current test otherwise.
int failuresSoFar() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

TEST(Hostile, EnvironmentsChangeNothingButWhatTheRulesSay) {
  const std::vector<HostileCase> cases = hostileCases();
  int failedCases = 0;
  for (const HostileCase& c : cases) {
    const int failuresBefore = failuresSoFar();
    // A new tree for each case, so folders made by one case cannot hide or cause a creation in the
    // next.
    Layout at(L"hostile");
    std::map<std::wstring, std::wstring> env{{L"ProgramFiles(x86)", L"%B\\pf86"},
                                             {L"LocalAppData", L"%B\\Local"},
                                             {L"PATH", L"%B\\sys"}};
    for (const auto& [name, value] : c.env) env[name] = value;
    for (auto it = env.begin(); it != env.end();) {
      // The marker is compared before expansion and the entry is erased, because a missing
      // variable and an empty one are different inputs. erase returns the next entry, so only the
      // other branch advances.
      if (it->second == unset) {
        it = env.erase(it);
      } else {
        it->second = expandAll(it->second, at.root);
        ++it;
      }
    }
    std::vector<std::wstring> browsers = c.browsers;
    if (browsers.empty()) browsers = {L"pf86\\" + edgeBelow, L"sys\\rundll32.exe"};
    for (const std::wstring& b : browsers) ASSERT_FALSE(at.standin(b).empty()) << c.name;
    for (const std::wstring& f : c.files) {
      ASSERT_TRUE(temp::makeDirs((at / f).substr(0, (at / f).find_last_of(L'\\'))));
      ASSERT_TRUE(temp::writeFile(at / f)) << c.name;
    }
    const std::wstring driveRootProduct = L"C:\\" + expected::brand().name;
    // Looked up before the launch, so that the cleanup below never removes a folder that was
    // already on the machine.
    const bool driveRootProfile =
        GetFileAttributesW(driveRootProduct.c_str()) != INVALID_FILE_ATTRIBUTES;

    const Outcome run = at.launch(env);

    SCOPED_TRACE(c.name);
    e2e::expectSoundRun(run);
    // The expected arguments go through the same expansion as the environment, so the
    // 30,000-character path comes out identical on both sides.
    if (c.argv) {
      std::vector<std::wstring> want;
      for (const std::wstring& a : *c.argv) want.push_back(expandAll(a, at.root));
      e2e::expectOneStart(run, want);
    } else {
      EXPECT_EQ(run.children(), 0u);
    }
    const std::wstring profile = expandAll(c.profileAt, at.root);
    // The folders leading to the profile are allowed as well, since the launcher may have to make
    // them. With an empty profile, any created path fails.
    for (const std::wstring& made : run.created) {
      EXPECT_TRUE(!profile.empty() && onProfilePath(made, profile))
          << "created off the profile path: " << made.substr(0, 300);
    }
    // The inner folder goes first because RemoveDirectoryW removes only empty folders; for the
    // same reason, a folder with contents survives.
    if (!driveRootProfile) {  // put back what the drive-alone case made
      RemoveDirectoryW((driveRootProduct + L"\\Browser").c_str());
      RemoveDirectoryW(driveRootProduct.c_str());
    }
    // Several failed checks in one case still count as one failed case.
    if (failuresSoFar() != failuresBefore) ++failedCases;
  }
  std::printf("[ figures  ] hostile environments: %zu cases, %d failed\n", cases.size(),
              failedCases);
}

// ---------------------------------------------------------------------------
// Load

TEST(Load, SixteenAtOnceShareOneProfile) {
  Layout at(L"many");
  const std::wstring edge = at.browser(L"pf86", edgeBelow);
  const std::wstring local = at / L"Local";
  const auto begun = std::chrono::steady_clock::now();
  const std::vector<Outcome> runs =
      at.launchTogether(16, {{L"ProgramFiles(x86)", at / L"pf86"}, {L"LocalAppData", local}});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // Fatal on purpose: runs[0] is read below and must exist.
  ASSERT_EQ(runs.size(), 16u);
  std::size_t children = 0;
  std::size_t started = 0;
  for (const Outcome& run : runs) {
    e2e::expectSoundRun(run);
    children += run.children();
    if (e2e::expectOneStart(run, browserArgv(edge, local + e2e::profileBelow))) ++started;
  }
  // Local does not exist beforehand, so these three folders are exactly what the launchers
  // together must create. Comparing whole sets catches a missing path as well as an extra one.
  const std::set<std::wstring> profile{local, local + L"\\" + expected::brand().name,
                                       local + e2e::profileBelow};
  EXPECT_EQ(runs[0].created, profile) << "one profile directory and nothing else";
  std::printf(
      "[ figures  ] 16 launchers at once: %zu exited 0, %zu children, %zu started the browser, "
      "%zu created paths, %.2f s\n",
      static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(),
                                             [](const Outcome& r) { return r.exitCode == 0; })),
      children, started, runs[0].created.size(), seconds);
}

// All launches share one tree, so from the second on the profile normally exists already. Results
// are tallied instead of checked one by one, so a failure does not stop the run and the totals are
// still printed.
TEST(Load, ThousandLaunchesInARow) {
  Layout at(L"soak");
  const std::wstring edge = at.browser(L"pf86", edgeBelow);
  ASSERT_FALSE(at.standin(L"sys\\rundll32.exe").empty());
  const std::wstring local = at / L"Local";
  const std::vector<std::wstring> want = browserArgv(edge, local + e2e::profileBelow);
  const int launches = 1000;
  int failures = 0;
  int abortedThenShell = 0;
  int leaks = 0;
  std::size_t strays = 0;
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < launches; ++i) {
    const Outcome run = at.launch(
        {{L"ProgramFiles(x86)", at / L"pf86"}, {L"LocalAppData", local}, {L"PATH", at / L"sys"}});
    const std::vector<e2e::Process> aborted = run.aborted();
    // What both accepted outcomes share: a clean exit, and one child that ran, left one record and
    // was still alive after the launcher ended.
    const bool sound = run.setupError.empty() && run.finished && run.exitCode == 0 &&
                       run.ran() == 1 && run.aliveAfterExit == 1 && run.records.size() == 1 &&
                       run.strays == 0 && !run.leakedHandle;
    const bool browser =
        sound && aborted.empty() && run.children() == 1 && run.records[0].argv == want;
    // The platform may end the browser's start before it runs (CreateProcessW then fails);
    // the rules then send the address to the shell. That is the launcher doing its job, so
    // such a run is counted apart, with its evidence, rather than as a failure.
    const bool edgeAborted = aborted.size() == 1 && run.children() == 2 &&
                             (aborted[0].image.empty() || e2e::sameFile(aborted[0].image, edge));
    const bool shellAfterAbort = sound && edgeAborted && run.records[0].argv == fallbackArgv();
    if (shellAfterAbort) {
      ++abortedThenShell;
      std::printf("[ aborted  ] launch %d: %s\n", i, e2e::describe(run).c_str());
    }
    // The increment stands behind the two conditions, so it counts every failed launch and no
    // other, while only the first three are described.
    if (!browser && !shellAfterAbort && ++failures <= 3) {
      ADD_FAILURE() << "launch " << i << ": " << e2e::describe(run);
    }
    // Leaks and strays already make a run unsound; counting them again shows which kind of failure
    // occurred.
    if (run.leakedHandle) ++leaks;
    strays += run.strays;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(leaks, 0) << "children that inherited a handle of the launcher";
  EXPECT_EQ(strays, 0u) << "children left running";
  std::printf(
      "[ figures  ] soak: %d launches, %d failed, %d went to the shell after the platform ended "
      "the browser's start before it ran, %u launcher starts retried by the test, %d leaked a "
      "handle, %zu strays, %.1f s (%.0f ms a launch)\n",
      launches, failures, abortedThenShell, at.startRetries, leaks, strays, seconds,
      1000.0 * seconds / launches);
}

// ---------------------------------------------------------------------------
// Command lines

TEST(RoundTrip, AMillionRandomLists) {
  // The fixed seed repeats the generator's sequence on each run, so a mismatch can be reproduced.
  std::mt19937 random(8600);
  const int lists = 1000000;
  int mismatches = 0;
  for (int i = 0; i < lists; ++i) {
    const std::vector<std::wstring> args = randomArgs(random);
    const std::wstring line = text::line(text::splitArgs(args, random));
    // The parsed list must equal the original in count, order and content. Every mismatch is
    // counted, but only the first five lines are printed.
    if (parse(line) != args && ++mismatches <= 5) {
      ADD_FAILURE() << "mismatch for line: " << line;
    }
  }
  EXPECT_EQ(mismatches, 0);
  std::printf("[ figures  ] round trip: %d random lists, %d mismatches\n", lists, mismatches);
}

}  // namespace
