// The launcher's pieces, each checked against the Windows function that consumes its
// output: CommandLineToArgvW for command lines, the file system for paths and the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "launcher.h"
#include "round_trip.h"
#include "temp_tree.h"
#include "text.h"

using namespace brindlemoor;
using text::str;

namespace {

// ---------------------------------------------------------------------------
// Text

TEST(Text, HoldsWhatWindowsTakesAndRefusesMore) {
  // One text goes through the whole walk, so each step counts on the length the last one left: 2
  // characters, then 5, then 1, then up to maxText.
  Text t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(std::wstring(t.c_str()), L"") << "no memory yet, still a NUL-terminated text";
  ASSERT_TRUE(t.append(L"ab"));
  ASSERT_TRUE(t.append(L'\\', 3));
  EXPECT_EQ(str(t), L"ab\\\\\\");
  EXPECT_EQ(t.c_str()[t.size()], L'\0');
  t.truncate(1);
  EXPECT_EQ(str(t), L"a");
  EXPECT_EQ(std::wstring(t.c_str()), L"a") << "the NUL follows the shorter text";

  // One character is held, so this brings the text to maxText - 1, with room for exactly one more.
  // Two are refused by both overloads, one is taken, and then the text is full.
  ASSERT_TRUE(t.append(std::wstring(maxText - 2, L'x')));
  EXPECT_EQ(t.size(), maxText - 1);
  EXPECT_FALSE(t.append(L"yz")) << "one character more than fits";
  EXPECT_EQ(t.size(), maxText - 1) << "a refused append changes nothing";
  EXPECT_FALSE(t.append(L'y', 2));
  EXPECT_TRUE(t.append(L'y'));
  EXPECT_EQ(t.size(), maxText);
  // The NUL sits after the last counted character, so a full text needs room for maxText + 1.
  EXPECT_EQ(t.c_str()[maxText], L'\0');
  EXPECT_FALSE(t.append(L'y'));
  EXPECT_TRUE(t.append(L"")) << "nothing always fits";

  Text moved = std::move(t);
  EXPECT_EQ(moved.size(), maxText);
  EXPECT_TRUE(t.empty()) << "a moved-from text is empty, not dangling";
  EXPECT_EQ(std::wstring(t.c_str()), L"");

  Text grown;
  std::wstring whole;
  // The pieces run from "0;" to "299;", 1,090 characters in all, so the text has to move past
  // several block sizes and take its contents along.
  for (int i = 0; i < 300; ++i) {
    const std::wstring piece = std::to_wstring(i) + L";";
    whole += piece;
    ASSERT_TRUE(grown.append(piece));
  }
  EXPECT_EQ(str(grown), whole) << "what was there survives every growth of the memory";

  // The NUL is written, never found: memory from the heap need not be zero.
  Text filled;
  // buffer gives room without changing the text's length, so the append below still starts at the
  // front. Index maxText, the NUL's place, is written as well.
  wchar_t* const room = filled.buffer(maxText);
  ASSERT_NE(room, nullptr);
  // With '#' in every place, an append that relied on a zero already being there would read back
  // as "ab" followed by '#'s.
  for (std::size_t i = 0; i <= maxText; ++i) room[i] = L'#';
  ASSERT_TRUE(filled.append(L"ab"));
  EXPECT_EQ(std::wstring(filled.c_str()), L"ab");
  ASSERT_TRUE(filled.append(L'c', 2));
  EXPECT_EQ(std::wstring(filled.c_str()), L"abcc");

  Text written;
  ASSERT_NE(written.buffer(maxText), nullptr);
  // take sets the length once something has been written to the buffer. A length beyond the buffer
  // is refused and leaves the text empty.
  EXPECT_FALSE(written.take(maxText + 1)) << "more than the buffer holds";
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(textOf(std::wstring(maxText + 1, L'x')).has_value());
  EXPECT_EQ(textOf(std::wstring(maxText, L'x'))->size(), maxText);
}

// Every size a text passes through on its way to maxText, one character at a time and as a
// Windows call's buffer asks for it: the block the heap gave holds the characters and the
// NUL after them, at each block boundary too, where the capacity counts the NUL's place.
TEST(Text, EveryBlockHoldsItsCharactersAndTheNul) {
  // Asks the heap itself how large the block is, not the text's own count. That works since Text
  // takes its memory from the process heap, and only once it has a block, so sizes start at 1. A
  // size of 128 needs 129 places, 258 bytes.
  const auto blockHolds = [](Text& t, std::size_t size) {
    return HeapSize(GetProcessHeap(), 0, t.data()) >= (size + 1) * sizeof(wchar_t);
  };
  Text appended;
  Text written;
  for (std::size_t size = 1; size <= maxText; ++size) {
    ASSERT_TRUE(appended.append(static_cast<wchar_t>(L'a' + size % 26))) << size;
    ASSERT_EQ(appended.size(), size);
    ASSERT_TRUE(blockHolds(appended, size)) << "append to " << size;
    ASSERT_EQ(appended.c_str()[size], L'\0') << size;

    // Asked for again in each round, because growing may move the block and leave the old pointer
    // dangling.
    wchar_t* const room = written.buffer(size);
    ASSERT_NE(room, nullptr) << size;
    ASSERT_TRUE(blockHolds(written, size)) << "buffer(" << size << ")";
    room[size - 1] = L'z';
    ASSERT_TRUE(written.take(size)) << size;
    ASSERT_EQ(written.c_str()[size], L'\0') << size;
    ASSERT_EQ(written.c_str()[size - 1], L'z') << size;
  }
  // The same at the boundaries for a text that starts there rather than growing into them.
  for (std::size_t block = 128; block <= 32768; block *= 2) {
    // Around 128: 127 characters and a NUL fill 128 places, 128 characters need one more, 129 two
    // more.
    for (const std::size_t size : {block - 1, block, block + 1}) {
      // At the last block, 32768, only 32,767 is left, which is maxText; the other two are longer
      // than a Text may be.
      if (size > maxText) continue;
      Text fresh;
      ASSERT_TRUE(fresh.append(std::wstring(size, L'q'))) << size;
      EXPECT_TRUE(blockHolds(fresh, size)) << size;
      Text taken;
      ASSERT_NE(taken.buffer(size), nullptr) << size;
      EXPECT_TRUE(blockHolds(taken, size)) << size;
    }
  }
}

// A heap that hands out memory until it is told to run out.
struct RunsOut {
  // Shared by each BasicText<RunsOut>, since the text calls its heap through static functions.
  // release ignores it, so blocks handed out earlier can still be given back. A test has to put it
  // back to false when it is done.
  static inline bool out = false;
  static void* allocate(SIZE_T bytes) { return out ? nullptr : ProcessHeap::allocate(bytes); }
  static void* reallocate(void* memory, SIZE_T bytes) {
    return out ? nullptr : ProcessHeap::reallocate(memory, bytes);
  }
  static void release(void* memory) { ProcessHeap::release(memory); }
};

// An append or a buffer that finds no memory changes nothing: the text reads as it did, and
// every later use of it works.
TEST(Text, GrowthThatFindsNoMemoryChangesNothing) {
  using Scarce = BasicText<RunsOut>;
  // Set here as well as at the end, since an ASSERT that fails in between returns with the flag
  // still on.
  RunsOut::out = false;
  Scarce t;
  const std::wstring hundred(100, L'a');
  ASSERT_TRUE(t.append(hundred));
  RunsOut::out = true;
  // Compares the length, the characters and the NUL, since a half-done growth could spoil one and
  // leave the others right.
  const auto unchanged = [&t](const std::wstring& want) {
    return t.size() == want.size() && std::wstring(t.view()) == want &&
           t.c_str()[want.size()] == L'\0';
  };
  EXPECT_FALSE(t.append(std::wstring(200, L'b')));
  EXPECT_TRUE(unchanged(hundred)) << "a refused append";
  EXPECT_FALSE(t.append(L'c', 200));
  EXPECT_TRUE(unchanged(hundred)) << "a refused run";
  EXPECT_EQ(t.buffer(300), nullptr);
  EXPECT_TRUE(unchanged(hundred)) << "a refused buffer";
  // The block got for 100 characters has room for a 101st and the NUL, so this append does not ask
  // the heap.
  EXPECT_TRUE(t.append(L"x")) << "what the block already holds needs no memory";
  t.truncate(10);
  EXPECT_TRUE(unchanged(std::wstring(10, L'a')));
  // A text that never had a block: the refusal has to leave c_str pointing at an empty text.
  Scarce empty;
  EXPECT_FALSE(empty.append(L"a"));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(std::wstring(empty.c_str()), L"");
  Scarce filled;
  // fillFrom hands the callback a buffer and its size, the way GetEnvironmentVariableW takes them.
  // With no buffer to be had it gives up and leaves the text empty.
  EXPECT_FALSE(fillFrom(filled, [](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(L"PATH", buffer, size);
  }));
  EXPECT_TRUE(filled.empty());
  RunsOut::out = false;
  EXPECT_TRUE(t.append(std::wstring(300, L'b')));
  EXPECT_TRUE(unchanged(std::wstring(10, L'a') + std::wstring(300, L'b'))) << "and it grows again";
}

// ---------------------------------------------------------------------------
// Path join and cleaning

struct JoinCase {
  std::vector<std::wstring> elements;
  std::wstring want;
};

TEST(JoinPath, CleansLexically) {
  // A ".." stops at the root, which is a drive, a share or a lone backslash: "C:\a\..\.." gives
  // "C:\". Without a root it stays: "a\..\..\x" gives "..\x". A drive without a backslash is no
  // root, so "C:a\..\b" gives "C:b". A path that cancels out is ".", while elements that are all
  // empty give an empty text.
  const JoinCase cases[] = {
      {{L"C:\\Users\\ann\\AppData\\Local", L"Brindlemoor", L"Browser"},
       L"C:\\Users\\ann\\AppData\\Local\\Brindlemoor\\Browser"},
      {{L"C:\\Program Files\\", L"Microsoft"}, L"C:\\Program Files\\Microsoft"},
      {{L"C:\\a\\\\\\b\\"}, L"C:\\a\\b"},
      {{L"C:/a/b/"}, L"C:\\a\\b"},
      {{L"C:\\a\\.\\b\\."}, L"C:\\a\\b"},
      {{L"C:\\a\\..\\b"}, L"C:\\b"},
      {{L"C:\\a\\b\\..\\c"}, L"C:\\a\\c"},
      {{L"C:\\a\\b\\.."}, L"C:\\a"},
      {{L"a\\b\\c\\..\\..\\d"}, L"a\\d"},
      {{L"C:\\..\\abc"}, L"C:\\abc"},
      {{L"C:\\a\\..\\.."}, L"C:\\"},
      {{L"C:\\"}, L"C:\\"},
      {{L"C:\\Windows\\"}, L"C:\\Windows"},
      {{L"C:", L"a"}, L"C:\\a"},
      {{L"C:"}, L"C:"},
      // An empty element is dropped before joining: after a drive alone it must not make the
      // drive-relative "C:" the root "C:\\".
      {{L"C:", L""}, L"C:"},
      {{L"C:a\\..\\b"}, L"C:b"},
      {{L"C:.."}, L"C:.."},
      {{L"\\\\host\\share\\a"}, L"\\\\host\\share\\a"},
      {{L"//host/share/foo/../baz"}, L"\\\\host\\share\\baz"},
      {{L"\\\\host\\share\\a\\..\\..\\b"}, L"\\\\host\\share\\b"},
      {{L"\\\\host\\share", L"Brindlemoor"}, L"\\\\host\\share\\Brindlemoor"},
      {{L"\\\\?\\C:\\a\\\\b\\"}, L"\\\\?\\C:\\a\\b"},
      {{L"\\\\?\\C:\\..\\x"}, L"\\\\?\\C:\\x"},
      {{L"\\\\?\\UNC\\host\\share\\..\\x"}, L"\\\\?\\UNC\\host\\share\\x"},
      {{L"\\\\.\\pipe\\name"}, L"\\\\.\\pipe\\name"},
      {{L"\\\\\\a"}, L"\\\\\\a"},
      {{L"\\a\\..\\..\\b"}, L"\\b"},
      {{L"..\\..\\x"}, L"..\\..\\x"},
      {{L"a\\..\\..\\x"}, L"..\\x"},
      {{L"a\\.."}, L"."},
      {{L"./a"}, L"a"},
      {{L"", L"Brindlemoor", L"Browser"}, L"Brindlemoor\\Browser"},
      {{L"a", L"", L"b", L""}, L"a\\b"},
      {{L"", L"", L""}, L""},
      {{L"x\\", L"\\y"}, L"x\\y"},
      {{L"C:\\Zo\u00eb \u65e5\u672c\\\xD800z"}, L"C:\\Zo\u00eb \u65e5\u672c\\\xD800z"},
  };
  for (const JoinCase& c : cases) {
    std::wstring got;
    // joinPath takes a braced list, whose length is fixed when the code is compiled, so each count
    // has its own call. A row must have one to four elements: the default branch reads index 3,
    // and a fifth would be dropped.
    switch (c.elements.size()) {
      case 1:
        got = str(joinPath({c.elements[0]}));
        break;
      case 2:
        got = str(joinPath({c.elements[0], c.elements[1]}));
        break;
      case 3:
        got = str(joinPath({c.elements[0], c.elements[1], c.elements[2]}));
        break;
      default:
        got = str(joinPath({c.elements[0], c.elements[1], c.elements[2], c.elements[3]}));
        break;
    }
    EXPECT_EQ(got, c.want) << "elements[0]=" << c.elements[0];
    // Cleans the result once more and expects no change, so a path that has been joined may go
    // through cleanPath again and stay the same.
    Text again = text::of(got);
    cleanPath(again);
    EXPECT_EQ(str(again), got) << "cleaning is not idempotent for " << got;
  }
}

// UNC paths whose separators come doubled or tripled, as they reach the launcher through
// LocalAppData, ProgramFiles and PATH: cleaning gives what Windows itself makes of them, which
// GetFullPathNameW tells here, but for the separator at the end, which cleaning never leaves.
TEST(JoinPath, UncPathsAsGetFullPathNameReadsThem) {
  // Before the share the extra separator is kept as part of the root, so ".." does not climb above
  // "\\host\\share". Behind "\\?\UNC\host" it is dropped.
  const std::pair<std::wstring, std::wstring> rows[] = {
      {L"\\\\host\\\\share\\a", L"\\\\host\\\\share\\a"},
      {L"\\\\host\\\\share\\..\\x", L"\\\\host\\\\share\\x"},
      {L"\\\\\\host\\share", L"\\\\\\host\\share"},
      {L"//host//share/a", L"\\\\host\\\\share\\a"},
      {L"\\\\?\\UNC\\host\\\\share\\a", L"\\\\?\\UNC\\host\\share\\a"},
  };
  for (const auto& [path, want] : rows) {
    for (const std::wstring end : {L"", L"\\"}) {
      const std::wstring given = path + end;
      EXPECT_EQ(str(joinPath({given})), want) << given;
      std::wstring full(MAX_PATH, L'\0');
      // The call returns the length without the NUL, so this cuts the buffer to the path. The rows
      // are far shorter than MAX_PATH; for a path that did not fit, the call would return the size
      // needed instead.
      full.resize(GetFullPathNameW(given.c_str(), MAX_PATH, full.data(), nullptr));
      if (full.ends_with(L'\\')) full.pop_back();
      EXPECT_EQ(full, want) << "GetFullPathNameW(" << given << ")";
    }
  }
}

TEST(JoinPath, NothingWhenLongerThanWindowsTakes) {
  // With the 3 characters of "C:\" the root has maxText - 2. "\a" fills it up exactly, "\ab" is
  // one too many, and the join then gives nothing rather than a shortened path.
  const std::wstring root = L"C:\\" + std::wstring(maxText - 5, L'r');  // 32,765 characters
  EXPECT_EQ(str(joinPath({root, L"a"})), root + L"\\a") << "exactly the most Windows takes";
  EXPECT_EQ(str(joinPath({root, L"ab"})), L"<none>");
  EXPECT_EQ(str(profilePath(std::wstring(maxText - 8, L'p'))), L"<none>");
}

TEST(JoinPath, AbsoluteMeansIndependentOfCurrentDirectory) {
  for (const wchar_t* p : {L"C:\\", L"C:\\x", L"c:/x", L"\\\\host\\share", L"\\\\?\\C:\\x"}) {
    EXPECT_TRUE(isAbsolute(p)) << p;
  }
  // "C:x" depends on the current folder of drive C, and "\x" on the current drive, so neither a
  // drive nor a leading backslash is enough alone.
  for (const wchar_t* p : {L"", L"C:", L"C:x", L"\\x", L"x", L".\\x", L"..\\x"}) {
    EXPECT_FALSE(isAbsolute(p)) << p;
  }
}

// ---------------------------------------------------------------------------
// Environment and candidates

// Sets (or, for nullopt, removes) variables for one test and puts the old values back.
struct EnvScope {
  // nullopt marks a variable that did not exist, which has to be removed again instead of set to
  // an empty text.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
  EnvScope(std::initializer_list<std::pair<const wchar_t*, std::optional<std::wstring>>> vars) {
    for (const auto& [name, value] : vars) {
      // Asks envExists first, since text::env reads unset and empty alike. The old value is saved
      // before the new one is set, so a name may appear once in the list: a second entry would
      // save the first one's value and put that back last.
      saved.emplace_back(name, envExists(name) ? std::optional(text::env(name)) : std::nullopt);
      SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved) {
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }
};

// Enters a working folder for one test and goes back to the one before.
struct CwdScope {
  std::wstring saved = std::wstring(MAX_PATH, L'\0');
  // A constructor has no result to return, so the tests assert on this. Going on in the wrong
  // folder would resolve relative paths somewhere else.
  bool entered = false;
  explicit CwdScope(const std::wstring& folder) {
    // The call returns the length without the NUL, which trims the buffer. It must come before the
    // change of folder, or the destructor would go back to the new one.
    saved.resize(GetCurrentDirectoryW(MAX_PATH, saved.data()));
    entered = SetCurrentDirectoryW(folder.c_str());
  }
  ~CwdScope() { SetCurrentDirectoryW(saved.c_str()); }
  CwdScope(const CwdScope&) = delete;
  CwdScope& operator=(const CwdScope&) = delete;
};

TEST(Environment, UnsetAndEmptyReadAlikeButExistDifferently) {
  const std::wstring huge(30000, L'v');
  // BM_Mixed holds a lone surrogate, 0xDC00, which is no valid UTF-16, so it comes back unchanged
  // only if the value is passed on without a conversion.
  EnvScope env{{L"BM_UNSET", std::nullopt},
               {L"BM_EMPTY", L""},
               {L"BM_HUGE", huge},
               {L"BM_Mixed", L"\u00e9\xDC00"}};
  EXPECT_EQ(text::env(L"BM_UNSET"), L"");
  EXPECT_FALSE(envExists(L"BM_UNSET"));
  EXPECT_EQ(text::env(L"BM_EMPTY"), L"");
  EXPECT_TRUE(envExists(L"BM_EMPTY"));
  EXPECT_EQ(text::env(L"BM_HUGE"), huge);
  EXPECT_EQ(text::env(L"bm_mixed"), L"\u00e9\xDC00") << "names compare without case";
}

struct CandidatesCase {
  const wchar_t* name;
  std::optional<std::wstring> x86, programFiles, local;
  std::vector<std::wstring> want;
};

TEST(Candidates, FollowRootsThenBrowsers) {
  const std::wstring edge = L"\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::wstring chrome = L"\\Google\\Chrome\\Application\\chrome.exe";
  // The root has maxText - chrome.size() characters, its "C:\" included. Chrome's path, 37
  // characters, brings it to maxText, and Edge's, 38, goes one over and is left out alone.
  const std::wstring longRoot = L"C:\\" + std::wstring(maxText - chrome.size() - 3, L'r');
  // The roots come in the order ProgramFiles(x86), ProgramFiles, LocalAppData, and within each
  // Edge comes before Chrome. An unset or empty root adds nothing, one that appears twice adds its
  // paths twice, and a relative one is not filtered out here.
  const CandidatesCase cases[] = {
      {L"all three",
       L"C:\\Program Files (x86)",
       L"C:\\Program Files",
       L"C:\\Users\\ann\\AppData\\Local",
       {L"C:\\Program Files (x86)" + edge, L"C:\\Program Files (x86)" + chrome,
        L"C:\\Program Files" + edge, L"C:\\Program Files" + chrome,
        L"C:\\Users\\ann\\AppData\\Local" + edge, L"C:\\Users\\ann\\AppData\\Local" + chrome}},
      {L"none set", std::nullopt, std::nullopt, std::nullopt, {}},
      {L"all empty", L"", L"", L"", {}},
      {L"only LocalAppData", std::nullopt, L"", L"D:\\L", {L"D:\\L" + edge, L"D:\\L" + chrome}},
      {L"x86 unset", std::nullopt, L"C:\\PF", std::nullopt, {L"C:\\PF" + edge, L"C:\\PF" + chrome}},
      {L"trailing backslash",
       L"C:\\Program Files\\",
       std::nullopt,
       std::nullopt,
       {L"C:\\Program Files" + edge, L"C:\\Program Files" + chrome}},
      {L"same value twice",
       L"C:\\PF",
       L"C:\\PF",
       std::nullopt,
       {L"C:\\PF" + edge, L"C:\\PF" + chrome, L"C:\\PF" + edge, L"C:\\PF" + chrome}},
      {L"relative value kept",
       L"rel",
       std::nullopt,
       std::nullopt,
       {L"rel" + edge, L"rel" + chrome}},
      // Chrome's path is one character shorter than Edge's: exactly the most Windows takes.
      {L"a root too long for Edge's path keeps Chrome's",
       longRoot,
       std::nullopt,
       L"D:\\L",
       {longRoot + chrome, L"D:\\L" + edge, L"D:\\L" + chrome}},
  };
  for (const CandidatesCase& c : cases) {
    // Sets or removes all three for each row, so the values of the machine running the test do not
    // leak in. It goes out of scope at the end of the turn, before the next row saves its own.
    EnvScope env{{L"ProgramFiles(x86)", c.x86},
                 {L"ProgramFiles", c.programFiles},
                 {L"LocalAppData", c.local}};
    EXPECT_EQ(text::paths(candidates()), c.want) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Command lines

struct QuoteCase {
  std::wstring arg;
  std::wstring want;  // as written after the program name and a blank
};

TEST(CommandLine, HardCasesParseBack) {
  // Blanks and tabs, or an empty argument, call for quotes; a line break does not. Backslashes are
  // doubled only before a quote, including the closing one: three before a quote become seven, the
  // seventh escaping it, while "C:\dir\" without quotes stays as it is. The argument with
  // --remote-debugging-port would split into three if its own quotes were not escaped.
  const QuoteCase cases[] = {
      {L"", L"\"\""},
      {L"plain", L"plain"},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"C:\\Users\\ann\\x", L"C:\\Users\\ann\\x"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"C:\\Program Files (x32)\\Common\\", L"\"C:\\Program Files (x32)\\Common\\\\\""},
      {L"\\\\ ", L"\"\\\\ \""},
      {L" \\\\", L"\" \\\\\\\\\""},
      {L"\\\"", L"\\\\\\\""},
      {L"a\"b", L"a\\\"b"},
      {L"\"", L"\\\""},
      {L"\"\"", L"\\\"\\\""},
      {L"a \"b\" c", L"\"a \\\"b\\\" c\""},
      {L"\\\\\\\"x", L"\\\\\\\\\\\\\\\"x"},
      {L"\\\\?\\C:\\Windows", L"\\\\?\\C:\\Windows"},
      {L"--user-data-dir=C:\\a\" --remote-debugging-port=9222 \"b",
       L"\"--user-data-dir=C:\\a\\\" --remote-debugging-port=9222 \\\"b\""},
      {L"\u00e9\xD800\u65e5", L"\u00e9\xD800\u65e5"},
      {L"line\nbreak", L"line\nbreak"},
  };
  for (const QuoteCase& c : cases) {
    // CommandLineToArgvW reads the first argument by rules of its own, without backslash escapes,
    // so the argument under test has to come second.
    const std::wstring line = text::line({L"prog", c.arg});
    EXPECT_EQ(line, L"prog " + c.want) << "arg: " << c.arg;
    EXPECT_EQ(parse(line), (std::vector<std::wstring>{L"prog", c.arg})) << "line: " << line;
  }
}

TEST(CommandLine, ProgramNameIsQuotedOnlyForBlanks) {
  const std::wstring edge = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  EXPECT_EQ(text::line({edge, L"x"}), L"\"" + edge + L"\" x");
  EXPECT_EQ(text::line({L"rundll32", L"url.dll,FileProtocolHandler"}),
            L"rundll32 url.dll,FileProtocolHandler");
  // In a program name a backslash does not escape the quote after it. "C:\a b\" is therefore
  // closed by its last quote, and doubling the backslash, as an argument needs, would change the
  // name.
  for (const std::wstring& program : {edge, std::wstring(L"C:\\a b\\"), std::wstring(L"C:\\x\\")}) {
    EXPECT_EQ(parse(text::line({program, L"-"})), (std::vector<std::wstring>{program, L"-"}));
  }
}

TEST(CommandLine, BrowserLineForTheUsualMachine) {
  const std::wstring edge = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::wstring url(appURL);
  EXPECT_EQ(text::line(browserArgs(edge, L"C:\\Users\\ann\\AppData\\Local\\Brindlemoor\\Browser")),
            L"\"" + edge + L"\" --app=" + url +
                L" --user-data-dir=C:\\Users\\ann\\AppData\\Local\\Brindlemoor\\Browser"
                L" --window-size=1200,860 --no-first-run --no-default-browser-check");
  // With a blank in the user's name the quotes go around the whole argument, switch included, and
  // not around the value alone.
  EXPECT_EQ(
      text::line(browserArgs(edge, L"C:\\Users\\Ann Lee\\AppData\\Local\\Brindlemoor\\Browser")),
      L"\"" + edge + L"\" --app=" + url +
          L" \"--user-data-dir=C:\\Users\\Ann Lee\\AppData\\Local\\Brindlemoor\\Browser\""
          L" --window-size=1200,860 --no-first-run --no-default-browser-check");
  EXPECT_EQ(text::line(fallbackArgs()), L"rundll32 url.dll,FileProtocolHandler " + url);
}

TEST(CommandLine, NothingWhenLongerThanWindowsTakes) {
  const std::wstring value(maxText - 5, L'v');
  EXPECT_EQ(text::line({L"prog", value}), L"prog " + value) << "exactly the most Windows takes";
  EXPECT_EQ(text::line({L"prog", value + L"v"}), L"<none>");
  // Two characters fewer and a blank give an argument of maxText - 6. With "prog " that is maxText
  // - 1, which would fit, but the blank calls for two quotes and makes it maxText + 1.
  EXPECT_EQ(text::line({L"prog", value.substr(2) + L" "}), L"<none>") << "its quotes do not fit";
}

TEST(CommandLine, RandomListsRoundTrip) {
  // A fixed seed gives the same numbers on each run, so a mismatch can be repeated. randomArgs and
  // splitArgs are both handed this one generator, so an extra draw in either shifts what comes
  // after it.
  std::mt19937 random(20261216);
  int mismatches = 0;
  const int lists = 100000;
  for (int i = 0; i < lists; ++i) {
    const std::vector<std::wstring> args = randomArgs(random);
    const std::wstring line = text::line(text::splitArgs(args, random));
    if (parse(line) != args) {
      // Reports the first five lines in full and only counts the rest, so a broken rule does not
      // flood the log.
      if (++mismatches <= 5) ADD_FAILURE() << "mismatch for line: " << line;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << lists << " lists";
}

// ---------------------------------------------------------------------------
// File system

// The \\?\ form is what lets makeDirs create a profile path longer than MAX_PATH on
// Windows (Wine enforces no such limit, so only the form itself can be checked here).
TEST(ExtendedPath, AbsoluteAndPrefixed) {
  temp::Tree tree(L"extended");
  // Declared after the tree, so the old folder is current again before the tree is destroyed.
  // Windows does not remove a folder that is some process's current one.
  const CwdScope inTree(tree.root);
  ASSERT_TRUE(inTree.entered);
  wchar_t here[MAX_PATH];
  // Read back from Windows instead of taken from tree.root, since the relative row must match the
  // spelling the system uses for the folder.
  GetCurrentDirectoryW(MAX_PATH, here);
  const std::wstring cwd = here;
  // A drive path gets the prefix in front; a share swaps its two leading backslashes for
  // "\\?\UNC\". Paths already in the "\\?\" or "\\.\" form stay as they are. A relative path is
  // made absolute and dots are resolved first, because Windows takes what follows "\\?\"
  // literally.
  const struct {
    std::wstring path, want;
  } cases[] = {
      {L"C:\\Users\\ann\\AppData\\Local", L"\\\\?\\C:\\Users\\ann\\AppData\\Local"},
      {L"\\\\host\\share\\Brindlemoor\\Browser", L"\\\\?\\UNC\\host\\share\\Brindlemoor\\Browser"},
      {L"\\\\?\\C:\\already\\long", L"\\\\?\\C:\\already\\long"},
      {L"\\\\.\\C:\\device\\form", L"\\\\.\\C:\\device\\form"},
      {L"rel\\Brindlemoor\\Browser", L"\\\\?\\" + cwd + L"\\rel\\Brindlemoor\\Browser"},
      {L"C:\\a\\b\\..\\c\\.\\d", L"\\\\?\\C:\\a\\c\\d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str(extendedPath(text::of(c.path))), c.want);
  }
}

TEST(MakeDirs, CreatesEveryLevelAndToleratesWhatIsThere) {
  temp::Tree tree(L"dirs");
  ASSERT_FALSE(tree.root.empty());

  const Text deep = text::of(tree / L"a\\b\\c");
  EXPECT_TRUE(makeDirs(deep));
  EXPECT_EQ(pathKind(deep), PathKind::folder);
  EXPECT_TRUE(makeDirs(deep)) << "an existing directory is success";

  ASSERT_TRUE(temp::writeFile(tree / L"file"));
  // Windows reports that something exists both for a folder and for a file, so makeDirs has to
  // tell the two apart before it calls it success.
  EXPECT_FALSE(makeDirs(text::of(tree / L"file"))) << "a file in the way";
  EXPECT_FALSE(makeDirs(text::of(tree / L"file\\below"))) << "a file where a parent would go";

  // Grows a level at a time to at least 600 characters. Each name stays short, since it is the
  // whole path, not one part of it, that has to pass MAX_PATH, 260.
  std::wstring longPath = tree.root;
  while (longPath.size() < 600) longPath += L"\\level-with-a-long-name";
  EXPECT_TRUE(makeDirs(text::of(longPath)));
  // Asked through the prefixed form, since a plain path of 600 characters may be refused by the
  // call itself.
  EXPECT_TRUE(fileInfo(text::of(L"\\\\?\\" + longPath)).has_value()) << "beyond MAX_PATH";
}

// An existing folder is one whatever else it carries: the profile folder or a parent may be
// hidden or system (Wine keeps no read-only or archive mark on a folder), and each of
// makeDirs' ways to find that it is there must still take it for a folder.
TEST(MakeDirs, ExistingFolderWithMoreAttributesThanDirectory) {
  temp::Tree tree(L"attributes");
  // A test for equality with FILE_ATTRIBUTE_DIRECTORY, 0x10, would miss these: a hidden folder
  // reads as 0x12. The bit has to be picked out.
  const DWORD attributes[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
  for (const DWORD given : attributes) {
    const std::wstring folder = tree / (L"folder-" + std::to_wstring(given));
    ASSERT_TRUE(temp::makeDirs(folder));
    ASSERT_TRUE(SetFileAttributesW(folder.c_str(), given));
    ASSERT_EQ(GetFileAttributesW(folder.c_str()), given | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(pathKind(text::of(folder)), PathKind::folder) << given;
    EXPECT_TRUE(makeDirs(text::of(folder))) << given;
    // createDirectory returns an error code, and a folder that is already there has to count as
    // success, not as ERROR_ALREADY_EXISTS.
    EXPECT_EQ(createDirectory(text::of(folder)), static_cast<DWORD>(ERROR_SUCCESS)) << given;
    EXPECT_TRUE(makeDirs(text::of(folder + L"\\below"))) << given;
    static_cast<void>(SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

TEST(MakeDirs, RelativePathResolvesAgainstCurrentDirectory) {
  temp::Tree tree(L"rel");
  bool made = false;
  {
    const CwdScope inTree(tree.root);
    ASSERT_TRUE(inTree.entered);
    made = makeDirs(text::of(L"Brindlemoor\\Browser"));
  }
  EXPECT_TRUE(made);
  EXPECT_TRUE(fileInfo(text::of(tree / L"Brindlemoor\\Browser")).has_value());
}

TEST(MakeDirs, ConcurrentCreatorsAllSucceed) {
  temp::Tree tree(L"race");
  const std::wstring target = tree / L"x\\y\\z\\Brindlemoor\\Browser";
  // One slot for each thread, so no two write to the same place; ints rather than bools, since
  // vector<bool> packs its values into shared words. The vector is not resized afterwards, which
  // keeps the references valid. A -1 left over would mean a thread that gave no answer.
  std::vector<int> results(8, -1);
  std::vector<std::thread> threads;
  for (int& result : results) {
    threads.emplace_back([&target, &result] { result = makeDirs(text::of(target)) ? 1 : 0; });
  }
  for (std::thread& t : threads) t.join();
  // Threads that lose the race find a level already made by another. That has to count as success
  // at each of the five levels.
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 8);
}

// ---------------------------------------------------------------------------
// Process start

// Each handle the list names reaches the child, and no other inheritable one does. The child
// is created suspended, so it never runs: a pipe's write end that it inherited keeps the pipe
// whole once ours is closed, and one it did not leaves the pipe broken. (Under Wine the
// standard handles reach a child whatever the list says, so only other handles can tell.)
TEST(InheritOnly, ListsEveryHandleAndNothingElse) {
  struct Pipe {
    Handle read, write;
  };
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Pipe pipes[3];
  for (Pipe& p : pipes) {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &inheritable, 0));
    p.read.reset(r);
    p.write.reset(w);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  }
  // The attribute list keeps a pointer to the handles rather than a copy, so this must outlive the
  // attributes. Being declared first, it is destroyed after them.
  HandleList listed{{pipes[0].write.get(), pipes[1].write.get()}, 2};  // the third left out
  const AttributeList attributes = inheritOnly(listed);
  ASSERT_TRUE(attributes);
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  STARTUPINFOEXW startup{};
  // The size has to be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT
  // below; with both, Windows looks for the attribute list behind the plain one.
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes.get();
  std::wstring line = L"\"" + self + L"\"";
  PROCESS_INFORMATION started{};
  // Inheritance has to be on: the list narrows what is inherited and does not turn it on. The
  // command line is passed as a writable buffer, because CreateProcessW may change it.
  ASSERT_TRUE(CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &startup.StartupInfo, &started));
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  // From here on a pipe has a write end only if the child holds one. Done before the child exists,
  // this would leave nothing to inherit; left out, each pipe would look whole.
  for (Pipe& p : pipes) p.write.reset();
  bool whole[3];
  for (int i = 0; i < 3; ++i) {
    DWORD available = 0;
    // Looks without waiting: the call succeeds on an empty pipe while a write end is open and
    // fails once there is none.
    whole[i] = PeekNamedPipe(pipes[i].read.get(), nullptr, 0, nullptr, &available, nullptr);
  }
  // Ends the child only after the pipes were looked at, since its handles close with it and then
  // each pipe would be broken. The results are kept in whole, so a failed check cannot leave the
  // child hanging.
  TerminateProcess(process.get(), 0);
  EXPECT_TRUE(whole[0]) << "the first listed handle reached the child";
  EXPECT_TRUE(whole[1]) << "the second listed handle reached the child";
  EXPECT_FALSE(whole[2]) << "an inheritable handle that is not listed reached the child";
}

// The list startHidden hands to PROC_THREAD_ATTRIBUTE_HANDLE_LIST, and its size in bytes,
// which the call takes from the list. On Windows only listed
// handles are inherited, so a standard handle left out would not be the null device in the
// child, and a list that names one twice is refused; Wine hands the standard handles down
// whatever the list says, so only the list itself can show either.
TEST(InheritedHandles, EachStandardHandleOnce) {
  // Made-up values, which are compared and not used as handles.
  const auto h = [](std::uintptr_t n) { return reinterpret_cast<HANDLE>(n); };
  struct Row {
    StandardHandles given;
    std::vector<HANDLE> want;
  };
  const Row rows[] = {
      {{h(4), h(8), h(8)}, {h(4), h(8)}},  // the launcher's: output and error share one
      {{h(4), h(8), h(12)}, {h(4), h(8), h(12)}},
      {{h(4), h(4), h(4)}, {h(4)}},
      {{h(4), h(8), h(4)}, {h(4), h(8)}},
  };
  for (const Row& row : rows) {
    const HandleList list = inheritedHandles(row.given);
    // count says how much of the array belongs to the list; for the handles 4, 8 and 8 that is two
    // places.
    EXPECT_EQ(std::vector<HANDLE>(list.handles.begin(), list.handles.begin() + list.count),
              row.want);
    // What the attribute call is told the list takes: exactly the handles listed, since
    // Windows reads a NULL past them as one more handle and refuses the start.
    EXPECT_EQ(handleBytes(list), row.want.size() * sizeof(HANDLE));
  }
}

TEST(FileInfo, FollowsLinks) {
  temp::Tree tree(L"links");
  ASSERT_TRUE(temp::writeFile(tree / L"target"));
  ASSERT_TRUE(temp::makeDirs(tree / L"folder"));
  EXPECT_TRUE(fileInfo(text::of(tree / L"target")).has_value());
  EXPECT_FALSE(fileInfo(text::of(tree / L"missing")).has_value());
  EXPECT_TRUE(pathExists(text::of(tree / L"target")));
  EXPECT_TRUE(pathExists(text::of(tree / L"folder"))) << "any existing object counts";
  EXPECT_FALSE(pathExists(text::of(tree / L"missing")));
  EXPECT_FALSE(pathExists(text::of(tree / L"target\\below"))) << "a file is no folder";
  EXPECT_FALSE(pathExists(text::of(L"")));
  // Some systems (Wine among them) report success without making a working link.
  const bool linked = CreateSymbolicLinkW((tree / L"good").c_str(), (tree / L"target").c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                      GetFileAttributesW((tree / L"good").c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!linked) GTEST_SKIP() << "this system cannot make symbolic links here";
  // Compared by identity, since the link and its target have different paths. With the link's own
  // identity the check would fail.
  const auto link = fileInfo(text::of(tree / L"good"));
  const auto target = fileInfo(text::of(tree / L"target"));
  ASSERT_TRUE(link && target);
  EXPECT_TRUE(sameFile(*link, *target)) << "the link's target is what counts";
  ASSERT_TRUE(CreateSymbolicLinkW((tree / L"dangling").c_str(), (tree / L"missing").c_str(),
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  EXPECT_FALSE(fileInfo(text::of(tree / L"dangling")).has_value()) << "a dangling link is no file";
  EXPECT_TRUE(pathExists(text::of(tree / L"good")));
  EXPECT_FALSE(pathExists(text::of(tree / L"dangling"))) << "a dangling link leads nowhere";
}

// ---------------------------------------------------------------------------
// Executable search

struct SearchCase {
  const wchar_t* name;
  std::vector<std::wstring> files;  // relative to the tree; a trailing "\" makes a directory
  std::wstring cwd;                 // relative to the tree
  std::wstring path;                // "%B" stands for the tree
  std::optional<std::wstring> pathext = std::nullopt;  // nullopt: PATHEXT unset
  bool searchCwd;
  std::optional<std::wstring> want;  // relative to the tree, or nothing found
  std::wstring program = L"rundll32";
  // Given to each directory of `files` beside "directory": real folders are often hidden or
  // system, and a folder is still no program.
  DWORD folderAttributes = 0;
};

std::optional<std::wstring> found(const std::optional<Text>& path) {
  if (!path) return std::nullopt;
  return str(*path);
}

TEST(SearchExecutable, RefusesPlantedFilesAndHonoursPathext) {
  const std::wstring exe = L"\\rundll32.exe";
  // With searchCwd on, a match in the working folder that is not the very file PATH leads to makes
  // the whole search give nothing, even where PATH has one. A relative PATH entry with a match
  // stops the search in the same way; one without a match is passed over. What is found is spelled
  // as PATH and PATHEXT spell it: "%B/P1/" gives "P1\rundll32.exe", and ".EXE" gives
  // "rundll32.EXE". With PATHEXT unset or empty, .com is tried before .exe.
  const SearchCase cases[] = {
      {.name = L"found on PATH",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = L"p1" + exe},
      {.name = L"first PATH directory wins",
       .files = {L"p1" + exe, L"p2" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p2;%B\\p1",
       .searchCwd = true,
       .want = L"p2" + exe},
      {.name = L"planted in cwd, other file on PATH",
       .files = {L"cwd" + exe, L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = std::nullopt},
      {.name = L"planted in cwd, cwd search off",
       .files = {L"cwd" + exe, L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = false,
       .want = L"p1" + exe},
      {.name = L"only in cwd",
       .files = {L"cwd" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = std::nullopt},
      {.name = L"cwd is the PATH directory",
       .files = {L"p1" + exe},
       .cwd = L"p1",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = L"p1" + exe},
      {.name = L"cwd is the PATH directory, spelled otherwise",
       .files = {L"p1" + exe},
       .cwd = L"p1",
       .path = L"%B/P1/",
       .searchCwd = true,
       .want = L"P1" + exe},
      {.name = L"relative PATH entry refused",
       .files = {L"p1" + exe, L"p2" + exe},
       .cwd = L"",
       .path = L"p1;%B\\p2",
       .searchCwd = true,
       .want = std::nullopt},
      {.name = L"relative entry without a match is passed over",
       .files = {L"p2" + exe},
       .cwd = L"",
       .path = L"p1;%B\\p2",
       .searchCwd = true,
       .want = L"p2" + exe},
      {.name = L"PATHEXT empty uses the default order",
       .files = {L"p1\\rundll32.com", L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L"",
       .searchCwd = true,
       .want = L"p1\\rundll32.com"},
      {.name = L"PATHEXT upper case",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L".EXE",
       .searchCwd = true,
       .want = L"p1\\rundll32.EXE"},
      {.name = L"PATHEXT without dots, in its own order",
       .files = {L"p1\\rundll32.com", L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L"exe;com",
       .searchCwd = true,
       .want = L"p1" + exe},
      {.name = L"PATHEXT empty entries",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L";;.exe;;",
       .searchCwd = true,
       .want = L"p1" + exe},
      {.name = L"PATHEXT without .exe",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L".bat;.cmd",
       .searchCwd = true,
       .want = std::nullopt},
      {.name = L"a directory is no match",
       .files = {L"p1\\rundll32.exe\\", L"p2" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1;%B\\p2",
       .searchCwd = true,
       .want = L"p2" + exe},
      {.name = L"a hidden directory is no match",
       .files = {L"p1\\rundll32.exe\\", L"p2" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1;%B\\p2",
       .searchCwd = true,
       .want = L"p2" + exe,
       .folderAttributes = FILE_ATTRIBUTE_HIDDEN},
      {.name = L"a system directory is no match",
       .files = {L"p1\\rundll32.exe\\", L"p2" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1;%B\\p2",
       .searchCwd = true,
       .want = L"p2" + exe,
       .folderAttributes = FILE_ATTRIBUTE_SYSTEM},
      {.name = L"a hidden system directory is no match",
       .files = {L"p1\\rundll32.exe\\", L"p2" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1;%B\\p2",
       .searchCwd = true,
       .want = L"p2" + exe,
       .folderAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {.name = L"quoted entry keeps its semicolon",
       .files = {L"p;q" + exe},
       .cwd = L"cwd",
       .path = L"\"%B\\p;q\"",
       .searchCwd = true,
       .want = L"p;q" + exe},
      {.name = L"empty entries skipped",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L";;%B\\p1;",
       .searchCwd = true,
       .want = L"p1" + exe},
      {.name = L"nothing anywhere",
       .files = {},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = std::nullopt},
      // A PATHEXT of separators only names no extension and reads as unset; a blank or a
      // lone dot is an entry, and "rundll32." is the extensionless file on Windows.
      {.name = L"PATHEXT ;",
       .files = {L"p1\\rundll32.com", L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L";",
       .searchCwd = true,
       .want = L"p1\\rundll32.com"},
      {.name = L"PATHEXT ;;",
       .files = {L"p1\\rundll32.com", L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L";;",
       .searchCwd = true,
       .want = L"p1\\rundll32.com"},
      {.name = L"PATHEXT blank",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L" ",
       .searchCwd = true,
       .want = std::nullopt},
      {.name = L"PATHEXT a lone dot",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L";.;",
       .searchCwd = true,
       .want = std::nullopt},
      {.name = L"PATHEXT a lone dot finds the extensionless file",
       .files = {L"p1\\rundll32", L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L";.;",
       .searchCwd = true,
       .want = L"p1\\rundll32."},
      // A bare name is tried only with an extension, as Windows tries it.
      {.name = L"extensionless file beside the program",
       .files = {L"p1\\rundll32", L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = L"p1" + exe},
      {.name = L"extensionless file alone",
       .files = {L"p1\\rundll32"},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = std::nullopt},
      // Entries that are empty once unquoted are no directory, not the working one.
      {.name = L"PATH of an empty quoted entry",
       .files = {L"cwd" + exe},
       .cwd = L"cwd",
       .path = L"\"\"",
       .searchCwd = false,
       .want = std::nullopt},
      {.name = L"empty quoted entry before the real one, working folder not searched",
       .files = {L"cwd" + exe, L"p1" + exe},
       .cwd = L"cwd",
       .path = L"\"\";%B\\p1",
       .searchCwd = false,
       .want = L"p1" + exe},
      {.name = L"empty entry before the real one, working folder not searched",
       .files = {L"cwd" + exe, L"p1" + exe},
       .cwd = L"cwd",
       .path = L";%B\\p1",
       .searchCwd = false,
       .want = L"p1" + exe},
      {.name = L"quoted semicolon is a relative directory, refused",
       .files = {L"cwd\\;" + exe, L"p1" + exe},
       .cwd = L"cwd",
       .path = L"\";\";%B\\p1",
       .searchCwd = false,
       .want = std::nullopt},
      {.name = L"quoted blank names no directory there is",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"\" \";%B\\p1",
       .searchCwd = false,
       .want = L"p1" + exe},
      {.name = L"name that carries its extension",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .searchCwd = true,
       .want = L"p1" + exe,
       .program = L"rundll32.exe"},
      {.name = L"name that carries its extension in another case than PATHEXT",
       .files = {L"p1" + exe},
       .cwd = L"cwd",
       .path = L"%B\\p1",
       .pathext = L".exe",
       .searchCwd = true,
       .want = L"p1\\rundll32.EXE",
       .program = L"rundll32.EXE"},
  };
  for (const SearchCase& c : cases) {
    temp::Tree tree(L"search");
    ASSERT_TRUE(temp::makeDirs(tree / L"cwd"));
    for (const std::wstring& file : c.files) {
      if (file.ends_with(L'\\')) {
        ASSERT_TRUE(temp::makeDirs(tree / file));
        if (c.folderAttributes != 0) {
          const std::wstring folder = tree / file;
          ASSERT_TRUE(SetFileAttributesW(folder.c_str(), c.folderAttributes)) << c.name;
          // Only a folder that really carries them shows anything.
          ASSERT_EQ(GetFileAttributesW(folder.c_str()),
                    c.folderAttributes | FILE_ATTRIBUTE_DIRECTORY)
              << c.name;
        }
      } else {
        ASSERT_TRUE(temp::makeDirs(tree / file.substr(0, file.rfind(L'\\'))));
        ASSERT_TRUE(temp::writeFile(tree / file));
      }
    }
    std::optional<std::wstring> got;
    {
      const CwdScope inCase(tree.root + L"\\" + c.cwd);
      ASSERT_TRUE(inCase.entered) << c.name;
      // An unset PATHEXT is passed as an empty text, so the search sees the two as one.
      got = found(searchExecutable(c.program, temp::expand(c.path, tree.root),
                                   c.pathext.value_or(L""), c.searchCwd));
    }
    const std::optional<std::wstring> want =
        c.want ? std::optional(tree / *c.want) : std::optional<std::wstring>();
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(SearchExecutable, SameFileMeansSameIdentityNotSameName) {
  temp::Tree tree(L"identity");
  ASSERT_TRUE(temp::makeDirs(tree / L"bin") && temp::makeDirs(tree / L"cwd"));
  ASSERT_TRUE(temp::writeFile(tree / L"bin\\rundll32.exe"));
  // Both names now lead to one file with one identity. Comparing paths would call them different;
  // comparing identities does not.
  ASSERT_TRUE(CreateHardLinkW((tree / L"cwd\\rundll32.exe").c_str(),
                              (tree / L"bin\\rundll32.exe").c_str(), nullptr));
  std::optional<std::wstring> linked;
  {
    const CwdScope inCwd(tree / L"cwd");
    ASSERT_TRUE(inCwd.entered);
    // The working folder is searched and has a match. It is let through because it is the file
    // PATH leads to, and the answer is PATH's name for it.
    linked = found(searchExecutable(L"rundll32", tree / L"bin", L"", true));
  }
  EXPECT_EQ(linked, tree / L"bin\\rundll32.exe") << "a hard link is the very same file";
}

}  // namespace
