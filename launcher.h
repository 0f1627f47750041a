// The launcher's building blocks: text within Windows' limits, environment lookup, path
// cleaning, the browser list, command-line composition, the executable search and the hidden
// process start. Everything stays in UTF-16 from the environment to CreateProcessW, so any
// path a user can have (blanks, non-ASCII, unpaired surrogates) passes through unchanged.
//
// The launcher links no C or C++ runtime, so these blocks use only what needs none: Windows'
// own calls, and the header-only std::array, std::optional, std::span, std::unique_ptr and
// std::wstring_view. Of std::wstring_view only the members that are plain reads are used;
// find, compare and substr would call the runtime's wmemchr, wmemcmp or its throw helpers.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "brindlemoor_config.h"

namespace brindlemoor {

// A literal that becomes a view at run time must carry its length: a plain one would be
// measured by the runtime's wcslen.
using namespace std::string_view_literals;

inline constexpr std::wstring_view appURL = BRINDLEMOOR_APP_URL;
inline constexpr std::wstring_view productFolder = BRINDLEMOOR_PRODUCT_FOLDER;
inline constexpr std::wstring_view profileFolder = L"Browser";
inline constexpr std::wstring_view windowSizeSwitch = L"--window-size=1200,860";
inline constexpr std::wstring_view shellHandlerEntry = L"url.dll,FileProtocolHandler";
inline constexpr std::wstring_view shellHostProgram = L"rundll32";

// ---------------------------------------------------------------------------
// Handles and memory

// Process and thread handles are invalid when NULL, CreateFileW results when
// INVALID_HANDLE_VALUE; each kind gets its own owner so neither is mistaken for the other.
struct HandleCloser {
  void operator()(HANDLE h) const noexcept { static_cast<void>(CloseHandle(h)); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct FileHandleCloser {
  struct pointer {
    HANDLE h = INVALID_HANDLE_VALUE;
    pointer() = default;
    pointer(HANDLE value) : h(value) {}
    pointer(std::nullptr_t) {}
    explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
    friend bool operator==(pointer a, pointer b) { return a.h == b.h; }
  };
  void operator()(pointer p) const noexcept { static_cast<void>(CloseHandle(p.h)); }
};
using FileHandle = std::unique_ptr<void, FileHandleCloser>;

struct HeapFreer {
  void operator()(void* memory) const noexcept {
    static_cast<void>(HeapFree(GetProcessHeap(), 0, memory));
  }
};

// Where a text's memory comes from: the process heap. The one seam in the launcher, so that
// a test can put in its place a heap that runs out, which no machine does on demand.
struct ProcessHeap {
  [[nodiscard]] static void* allocate(SIZE_T bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes);
  }
  [[nodiscard]] static void* reallocate(void* memory, SIZE_T bytes) {
    return HeapReAlloc(GetProcessHeap(), 0, memory, bytes);
  }
  static void release(void* memory) { static_cast<void>(HeapFree(GetProcessHeap(), 0, memory)); }
};

template <typename Heap>
struct HeapRelease {
  void operator()(void* memory) const noexcept { Heap::release(memory); }
};

// ---------------------------------------------------------------------------
// Text

// The longest text Windows takes anywhere the launcher hands it one: an extended-form path
// ("\\?\C:\..."), a command line and an environment value are each at most 32,767
// characters.
inline constexpr std::size_t maxText = 32767;

// Wide text of at most maxText characters, always followed by a NUL so that it can go to
// Windows as it is. Its memory comes from the process heap and grows as the text does, up to
// room for the most Windows takes: a block that large for every text would cost far more,
// as the heap hands memory of that size back to the system on every free. An append that
// would not fit, or finds no memory, changes nothing and returns false: a text longer than
// Windows takes is one it would refuse anyway.
template <typename Heap = ProcessHeap>
struct BasicText {
  BasicText() = default;
  BasicText(BasicText&& other) noexcept
      : chars(std::move(other.chars)),
        length(std::exchange(other.length, 0)),
        capacity(std::exchange(other.capacity, 0)) {}
  BasicText& operator=(BasicText&& other) noexcept {
    chars = std::move(other.chars);
    length = std::exchange(other.length, 0);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }

  [[nodiscard]] std::size_t size() const { return length; }
  [[nodiscard]] bool empty() const { return length == 0; }
  [[nodiscard]] const wchar_t* c_str() const { return chars ? chars.get() : L""; }
  [[nodiscard]] std::wstring_view view() const { return {c_str(), length}; }
  operator std::wstring_view() const { return view(); }

  [[nodiscard]] bool append(std::wstring_view more) {
    if (more.empty()) return true;
    if (more.size() > maxText - length || buffer(length + more.size()) == nullptr) return false;
    for (const wchar_t c : more) chars[length++] = c;
    chars[length] = L'\0';
    return true;
  }
  [[nodiscard]] bool append(wchar_t c, std::size_t count = 1) {
    if (count == 0) return true;
    if (count > maxText - length || buffer(length + count) == nullptr) return false;
    for (; count > 0; --count) chars[length++] = c;
    chars[length] = L'\0';
    return true;
  }
  // Keeps the first `size` characters.
  void truncate(std::size_t size) {
    if (size >= length) return;
    length = size;
    chars[length] = L'\0';
  }

  // The characters themselves, for a change in place; none while the text never held any.
  [[nodiscard]] wchar_t* data() { return chars.get(); }
  // Room for `size` characters and the NUL, keeping what is there, for a Windows call that
  // writes the text itself or for a change in place; nothing when `size` is beyond maxText
  // or there is no memory.
  [[nodiscard]] wchar_t* buffer(std::size_t size) {
    if (size > maxText) return nullptr;
    if (size < capacity) return chars.get();
    std::size_t grown = capacity < 128 ? 128 : 2 * capacity;  // most texts need one block
    if (grown < size + 1) grown = size + 1;
    if (grown > maxText + 1) grown = maxText + 1;
    const SIZE_T bytes = grown * sizeof(wchar_t);
    void* const memory = chars ? Heap::reallocate(chars.get(), bytes) : Heap::allocate(bytes);
    if (memory == nullptr) return nullptr;  // what there was is still ours, and unchanged
    static_cast<void>(chars.release());
    chars.reset(static_cast<wchar_t*>(memory));
    if (capacity == 0) chars[0] = L'\0';
    capacity = grown;
    return chars.get();
  }
  // Takes the first `size` characters of the buffer as the text, once a Windows call has
  // written them. A size beyond the buffer leaves the text empty and returns false.
  [[nodiscard]] bool take(std::size_t size) {
    length = 0;
    if (!chars) return false;
    const bool fits = size < capacity;
    if (fits) length = size;
    chars[length] = L'\0';
    return fits;
  }

 private:
  std::unique_ptr<wchar_t[], HeapRelease<Heap>> chars;
  std::size_t length = 0;
  std::size_t capacity = 0;  // characters the memory holds, the NUL's place among them
};

using Text = BasicText<>;

// Fills `text` from a Windows call that writes into a buffer of the size it is given and
// returns the length it wrote or, when the buffer is too small, the size it needs, its NUL
// included: the convention of GetEnvironmentVariableW and GetFullPathNameW. A first buffer
// holds what most calls write; a longer answer costs one more call. False when the answer
// would be longer than maxText or there is no memory; the text is then empty.
template <typename Heap, typename Call>
[[nodiscard]] bool fillFrom(BasicText<Heap>& text, Call call) {
  std::size_t room = 255;
  for (;;) {
    wchar_t* const chars = text.buffer(room);
    if (chars == nullptr) return false;
    const DWORD n = call(chars, static_cast<DWORD>(room + 1));
    if (n <= room) return text.take(n);
    room = n - 1;
  }
}

// `text` as a Text of its own, when it fits.
[[nodiscard]] inline std::optional<Text> textOf(std::wstring_view text) {
  Text copy;
  if (!copy.append(text)) return std::nullopt;
  return copy;
}

// The characters from `from` up to `to`, unchecked, as the callers' loops keep within bounds.
[[nodiscard]] inline std::wstring_view slice(std::wstring_view s, std::size_t from,
                                             std::size_t to) {
  return {s.data() + from, to - from};
}

[[nodiscard]] inline bool sameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

[[nodiscard]] inline bool startsWith(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && sameText(slice(s, 0, prefix.size()), prefix);
}

// The first `c` at or after `from`, or the end.
[[nodiscard]] inline std::size_t findFrom(std::wstring_view s, wchar_t c, std::size_t from) {
  while (from < s.size() && s[from] != c) ++from;
  return from;
}

// ---------------------------------------------------------------------------
// Environment

// The value of an environment variable; unset and set-to-empty both read as empty text, and
// so does one that cannot be read.
[[nodiscard]] inline Text envValue(const wchar_t* name) {
  Text value;
  static_cast<void>(fillFrom(value, [name](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(name, buffer, size);
  }));
  return value;
}

// Whether a variable exists at all, even with an empty value.
[[nodiscard]] inline bool envExists(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  wchar_t probe[1];
  const DWORD n = GetEnvironmentVariableW(name, probe, 1);
  return n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Paths

[[nodiscard]] inline bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

[[nodiscard]] inline bool isAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// End of the path element that starts at `from`.
[[nodiscard]] inline std::size_t elementEnd(std::wstring_view p, std::size_t from) {
  while (from < p.size() && !isSeparator(p[from])) ++from;
  return from;
}

// Where the volume "\\host\share" ends, from `from` (just past the leading pair): the host,
// which may be empty, and then the share. GetFullPathNameW counts every separator after the
// host as part of the volume, so "\\host\\share\a" keeps its doubled separator and ".."
// below it stays below the share; after "\\?\UNC\" it cleans such a run away like any other,
// so there (`runKept` false) a run after the host ends the volume at the host.
[[nodiscard]] inline std::size_t uncVolumeEnd(std::wstring_view p, std::size_t from, bool runKept) {
  const std::size_t host = elementEnd(p, from);
  std::size_t share = host;
  while (share < p.size() && isSeparator(p[share])) ++share;
  if (share == p.size() || (!runKept && share > host + 1)) return host;
  return elementEnd(p, share);
}

// Length of the volume at the start of a path, 0 when there is none:
// "C:", "\\host\share", "\\\share" (a host left empty), "\\?\C:", "\\.\pipe",
// "\\?\UNC\host\share".
[[nodiscard]] inline std::size_t volumeLength(std::wstring_view p) {
  if (p.size() >= 2 && p[1] == L':' && isAsciiLetter(p[0])) return 2;
  if (p.size() < 3 || !isSeparator(p[0]) || !isSeparator(p[1])) return 0;
  const bool device = p.size() >= 4 && (p[2] == L'?' || p[2] == L'.') && isSeparator(p[3]);
  if (!device) return uncVolumeEnd(p, 2, true);
  const std::size_t first = elementEnd(p, 4);
  const bool unc =
      first - 4 == 3 && (p[4] | 0x20) == L'u' && (p[5] | 0x20) == L'n' && (p[6] | 0x20) == L'c';
  if (unc && first < p.size()) return uncVolumeEnd(p, first + 1, false);
  return first;
}

// Absolute means independent of the current directory and drive: "C:\x" and "\\host\share\x"
// are, "C:x", "\x" and "x" are not.
[[nodiscard]] inline bool isAbsolute(std::wstring_view p) {
  const std::size_t volume = volumeLength(p);
  if (volume == 0) return false;
  if (isSeparator(p[0])) return true;
  return p.size() > volume && isSeparator(p[volume]);
}

// Lexical cleaning with the Windows separator, in place. Forward slashes become backslashes,
// runs of separators become one, "." goes, ".." takes away the element before it but never
// climbs above a root, and no separator is left at the end except a root's:
//   "C:\Windows\" -> "C:\Windows", "C:\..\abc" -> "C:\abc", "..\..\x" stays,
//   "//host/share/foo/../baz" -> "\\host\share\baz".
// The leading double backslash of a UNC or \\?\ path is part of its volume and stays:
// collapsing it would turn a network path into one on the current drive.
// Nothing written ever overtakes what is still to be read (every separator written stands
// for one read), so the text is cleaned where it lies and cannot grow.
inline void cleanPath(Text& path) {
  if (path.empty()) return;
  wchar_t* const out = path.data();
  const std::wstring_view p = path.view();
  const std::size_t volume = volumeLength(p);
  for (std::size_t i = 0; i < volume; ++i) {
    if (out[i] == L'/') out[i] = L'\\';
  }
  const bool rooted = p.size() > volume && isSeparator(p[volume]);
  std::size_t end = volume;  // of what is written
  if (rooted) out[end++] = L'\\';
  const std::size_t base = end;  // nothing before this is ever removed

  std::size_t kept = 0;  // elements written after the root that ".." may remove
  std::size_t i = volume;
  while (i < p.size()) {
    if (isSeparator(p[i])) {
      ++i;
      continue;
    }
    const std::size_t elementStart = i;
    i = elementEnd(p, i);
    const std::wstring_view element = slice(p, elementStart, i);
    if (sameText(element, L"."sv)) continue;
    const bool up = sameText(element, L".."sv);  // read before the element moves over itself
    if (up) {
      if (kept > 0) {
        while (end > base && out[end - 1] != L'\\') --end;
        if (end > base) --end;  // the separator before the removed element
        --kept;
        continue;
      }
      if (rooted) continue;  // ".." at a root stays at the root
    }
    if (end > base) out[end++] = L'\\';
    for (std::size_t k = elementStart; k < i; ++k) out[end++] = out[k];
    if (!up) ++kept;
  }
  if (end == 0) out[end++] = L'.';
  static_cast<void>(path.take(end));  // never longer than it was
}

// Joins the non-empty elements with one backslash and cleans the result; nothing when the
// joined path is longer than Windows takes. Unlike some joins, "C:" + "a" gives "C:\a".
[[nodiscard]] inline std::optional<Text> joinPath(
    std::initializer_list<std::wstring_view> elements) {
  Text joined;
  for (const std::wstring_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty() && !joined.append(L'\\')) return std::nullopt;
    if (!joined.append(element)) return std::nullopt;
  }
  cleanPath(joined);
  return joined;
}

// ---------------------------------------------------------------------------
// The browsers

// Every place where Edge or Chrome may be installed that Windows can name.
struct Candidates {
  std::array<Text, 6> paths;  // two browsers below each of three roots
  std::size_t count = 0;
  [[nodiscard]] const Text* begin() const { return paths.data(); }
  [[nodiscard]] const Text* end() const { return paths.data() + count; }
};

// A path too long for Windows names no browser: leaving it out passes it over just as a
// failed status query would.
inline void addCandidate(Candidates& list, std::optional<Text> path) {
  if (path && list.count < list.paths.size()) list.paths[list.count++] = std::move(*path);
}

// Every place where Edge or Chrome may be installed, in the order they are tried: the
// system-wide roots before the per-user one, Edge before Chrome within each root.
// Entries are not de-duplicated; the values are used as they are.
[[nodiscard]] inline Candidates candidates() {
  Candidates list;
  for (const wchar_t* root : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
    const Text value = envValue(root);
    if (value.empty()) continue;
    addCandidate(list,
                 joinPath({value, L"Microsoft"sv, L"Edge"sv, L"Application"sv, L"msedge.exe"sv}));
    addCandidate(list,
                 joinPath({value, L"Google"sv, L"Chrome"sv, L"Application"sv, L"chrome.exe"sv}));
  }
  return list;
}

[[nodiscard]] inline std::optional<Text> profilePath(std::wstring_view localAppData) {
  return joinPath({localAppData, productFolder, profileFolder});
}

// One argument of a command line, written as `head` and then `tail`, so that a switch and
// its value need not be copied into one text first.
struct Arg {
  std::wstring_view head;
  std::wstring_view tail = {};
};

[[nodiscard]] inline std::array<Arg, 6> browserArgs(std::wstring_view exe,
                                                    std::wstring_view profileDir) {
  return {{{exe},
           {L"--app="sv, appURL},
           {L"--user-data-dir="sv, profileDir},
           {windowSizeSwitch},
           {L"--no-first-run"sv},
           {L"--no-default-browser-check"sv}}};
}

[[nodiscard]] inline std::array<Arg, 3> fallbackArgs() {
  return {{{shellHostProgram}, {shellHandlerEntry}, {appURL}}};
}

// ---------------------------------------------------------------------------
// Command lines

[[nodiscard]] inline bool hasBlank(std::wstring_view s) {
  for (const wchar_t c : s) {
    if (c == L' ' || c == L'\t') return true;
  }
  return false;
}

// An argument is quoted when it holds a blank or tab, or is empty: CommandLineToArgvW would
// otherwise split it, or drop it.
[[nodiscard]] inline bool needsQuotes(const Arg& arg) {
  return (arg.head.empty() && arg.tail.empty()) || hasBlank(arg.head) || hasBlank(arg.tail);
}

// One argument by the rules CommandLineToArgvW parses: n backslashes before a quote become
// 2n+1 and the quote, n backslashes before the closing quote become 2n; all other
// backslashes stay single.
//   `\"` -> `\\\"`, `\\ ` -> `"\\ "`, `C:\Program Files\` -> `"C:\Program Files\\"`.
[[nodiscard]] inline bool appendArg(Text& line, const Arg& arg) {
  const bool quote = needsQuotes(arg);
  if (quote && !line.append(L'"')) return false;
  std::size_t backslashes = 0;
  for (const std::wstring_view part : {arg.head, arg.tail}) {
    for (const wchar_t c : part) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (!line.append(L'\\', c == L'"' ? 2 * backslashes + 1 : backslashes)) return false;
      if (!line.append(c)) return false;
      backslashes = 0;
    }
  }
  if (!line.append(L'\\', quote ? 2 * backslashes : backslashes)) return false;
  return !quote || line.append(L'"');
}

// The program name is parsed by other rules: no backslash escapes, a quote only toggles.
// A file name cannot hold a quote, so quoting it when it holds a blank or tab is enough.
[[nodiscard]] inline bool appendProgram(Text& line, const Arg& program) {
  const bool quote = needsQuotes(program);
  if (quote && !line.append(L'"')) return false;
  if (!line.append(program.head) || !line.append(program.tail)) return false;
  return !quote || line.append(L'"');
}

// The whole command line; nothing when it is longer than Windows takes.
[[nodiscard]] inline std::optional<Text> commandLine(std::span<const Arg> args) {
  Text line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      if (!appendProgram(line, args[i])) return std::nullopt;
      continue;
    }
    if (!line.append(L' ') || !appendArg(line, args[i])) return std::nullopt;
  }
  return line;
}

// ---------------------------------------------------------------------------
// The file system

struct FileInfo {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  DWORD attributes = 0;
};

// The identity and attributes of whatever a path names, following links, so a dangling
// link has none. Opening with no access right needs no permission on the file itself.
[[nodiscard]] inline std::optional<FileInfo> fileInfo(const Text& path) {
  const FileHandle file{CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get().h, &info)) return std::nullopt;
  return FileInfo{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                  info.dwFileAttributes};
}

[[nodiscard]] inline bool isDirectory(const FileInfo& info) {
  return (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The attributes of whatever a path names, following links; nothing when nothing is there,
// a dangling link included. They answer in one call; only a link, whose own attributes are
// not its target's, must be opened. Opening every path instead would cost far more (under
// Wine the identity an open reads, its volume serial above all, takes most of a
// millisecond).
[[nodiscard]] inline std::optional<DWORD> targetAttributes(const Text& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attributes;
  const std::optional<FileInfo> info = fileInfo(path);
  if (!info) return std::nullopt;
  return info->attributes;
}

// Whether a path names anything, following links.
[[nodiscard]] inline bool pathExists(const Text& path) {
  return targetAttributes(path).has_value();
}

[[nodiscard]] inline bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// Whether two paths name the very same file: the same identity, however spelled. A path
// that cannot be opened is the same as nothing.
[[nodiscard]] inline bool sameFile(const Text& a, const Text& b) {
  const std::optional<FileInfo> x = fileInfo(a);
  const std::optional<FileInfo> y = fileInfo(b);
  return x && y && sameFile(*x, *y);
}

// The absolute \\?\ form of a path, which lifts the MAX_PATH limit of the directory calls:
// "C:\a" -> "\\?\C:\a", "\\host\share\a" -> "\\?\UNC\host\share\a".
[[nodiscard]] inline std::optional<Text> extendedPath(const Text& path) {
  Text full;
  const bool made = fillFrom(full, [&path](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
  if (!made || full.empty()) return std::nullopt;
  if (startsWith(full, L"\\\\?\\"sv) || startsWith(full, L"\\\\.\\"sv)) return full;
  Text extended;
  const bool unc = startsWith(full, L"\\\\"sv);
  const std::wstring_view prefix = unc ? L"\\\\?\\UNC\\"sv : L"\\\\?\\"sv;
  if (!extended.append(prefix) || !extended.append(slice(full, unc ? 2 : 0, full.size()))) {
    return std::nullopt;
  }
  return extended;
}

// Creates one directory; an existing directory counts as created, so a race with another
// launcher making the same one is harmless. Returns the Windows error, 0 for success.
[[nodiscard]] inline DWORD createDirectory(const Text& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) return error;
  const std::optional<FileInfo> info = fileInfo(path);
  return info && isDirectory(*info) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

// Creates the directory that the first `end` characters of `full` name.
[[nodiscard]] inline DWORD createDirectory(Text& scratch, std::wstring_view full, std::size_t end) {
  scratch.truncate(0);
  if (!scratch.append(slice(full, 0, end))) return ERROR_FILENAME_EXCED_RANGE;
  return createDirectory(scratch);
}

// Creates a directory and every missing parent. An existing directory, the usual case on
// every start but the first, costs a single call. Otherwise it climbs only as far as it
// must, and it loops rather than recursing, since a long path can have thousands of levels.
[[nodiscard]] inline bool makeDirs(const Text& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  const std::optional<Text> extended = extendedPath(path);
  if (!extended) return false;
  const std::wstring_view full = *extended;
  const std::size_t volume = volumeLength(full);

  Text part;
  std::size_t end = full.size();
  for (;;) {
    const DWORD error = createDirectory(part, full, end);
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_PATH_NOT_FOUND) return false;
    std::size_t parent = end - 1;
    while (parent > 0 && full[parent] != L'\\') --parent;
    if (parent <= volume) return false;
    end = parent;
  }
  while (end < full.size()) {
    end = findFrom(full, L'\\', end + 1);
    if (createDirectory(part, full, end) != ERROR_SUCCESS) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Executable search

// The next non-empty entry of a ";"-separated list at or after `at`, which it moves past
// the entry; false when none is left.
[[nodiscard]] inline bool nextEntry(std::wstring_view list, std::size_t& at,
                                    std::wstring_view& entry) {
  while (at <= list.size()) {
    const std::size_t end = findFrom(list, L';', at);
    entry = slice(list, at, end);
    at = end + 1;
    if (!entry.empty()) return true;
  }
  return false;
}

// An extension as PATHEXT names it, with its leading dot or without: "exe" and ".exe" alike.
[[nodiscard]] inline std::wstring_view extensionName(std::wstring_view entry) {
  return entry[0] == L'.' ? slice(entry, 1, entry.size()) : entry;
}

// PATHEXT, or the usual list when it names no extension at all.
[[nodiscard]] inline std::wstring_view exeExtensions(std::wstring_view pathext) {
  std::size_t at = 0;
  std::wstring_view entry;
  return nextEntry(pathext, at, entry) ? pathext : L".com;.exe;.bat;.cmd"sv;
}

// The next directory of PATH at or after `at`, into `dir`: a ";" inside double quotes does
// not split, the quotes are then removed, and empty entries are skipped. False when none is
// left. An entry too long for Windows to name is no directory and is passed over.
[[nodiscard]] inline bool nextDirectory(std::wstring_view path, std::size_t& at, Text& dir) {
  while (at < path.size()) {
    dir.truncate(0);
    bool quoted = false;
    bool fits = true;
    for (; at < path.size() && (path[at] != L';' || quoted); ++at) {
      if (path[at] == L'"') {
        quoted = !quoted;
      } else {
        fits = fits && dir.append(path[at]);
      }
    }
    ++at;  // the ";"
    if (fits && !dir.empty()) return true;
  }
  return false;
}

[[nodiscard]] inline bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

[[nodiscard]] inline bool hasExtension(std::wstring_view file, std::wstring_view exts) {
  std::size_t dot = file.size();
  while (dot > 0 && file[dot - 1] != L'.' && !isSeparator(file[dot - 1])) --dot;
  if (dot == 0 || file[dot - 1] != L'.') return false;
  const std::wstring_view own = slice(file, dot, file.size());
  std::size_t at = 0;
  std::wstring_view entry;
  while (nextEntry(exts, at, entry)) {
    if (equalsIgnoringCase(own, extensionName(entry))) return true;
  }
  return false;
}

// Whether a path names something to run, following links: a file, not a directory. Only
// comparing it with a match in the working directory needs its identity.
[[nodiscard]] inline bool isProgram(const Text& path) {
  const std::optional<DWORD> attributes = targetAttributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The first of `file` as it stands (when it already carries one of the extensions) and
// `file` with each extension appended that names a program.
[[nodiscard]] inline std::optional<Text> findExecutable(Text file, std::wstring_view exts) {
  if (hasExtension(file, exts) && isProgram(file)) return file;
  const std::size_t bare = file.size();
  std::size_t at = 0;
  std::wstring_view entry;
  while (nextEntry(exts, at, entry)) {
    if (file.append(L'.') && file.append(extensionName(entry)) && isProgram(file)) return file;
    file.truncate(bare);
  }
  return std::nullopt;
}

// Finds the program that a bare name stands for, refusing what would run a planted file:
// 1. Look in the current directory first, unless the caller says not to (the
//    NoDefaultCurrentDirectoryInExePath variable exists).
// 2. Take the first match in the PATH directories, in their order.
// 3. Refuse it when its directory is relative: it, too, depends on the current directory.
// 4. Refuse it when the current directory held a match that is another file; a
//    current-directory match is only ever run as the PATH location of the same file.
// 5. Nothing in PATH: nothing to run, even when the current directory had a match.
[[nodiscard]] inline std::optional<Text> searchExecutable(std::wstring_view name,
                                                          std::wstring_view path,
                                                          std::wstring_view pathext,
                                                          bool searchCurrentDirectory) {
  const std::wstring_view exts = exeExtensions(pathext);
  std::optional<Text> here;
  if (searchCurrentDirectory) {
    if (std::optional<Text> bare = textOf(name)) here = findExecutable(std::move(*bare), exts);
  }
  Text dir;
  std::size_t at = 0;
  while (nextDirectory(path, at, dir)) {
    std::optional<Text> file = joinPath({dir, name});
    if (!file) continue;
    std::optional<Text> match = findExecutable(std::move(*file), exts);
    if (!match) continue;
    if (!isAbsolute(dir)) return std::nullopt;
    if (here && !sameFile(*here, *match)) return std::nullopt;
    return match;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Process start

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
    DeleteProcThreadAttributeList(list);
    HeapFreer{}(list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// A start-up attribute list that lets the child inherit exactly `handles` and nothing else.
// It points at the caller's array, which must outlive the CreateProcessW call.
[[nodiscard]] inline AttributeList inheritOnly(HANDLE* handles, std::size_t count) {
  SIZE_T size = 0;
  static_cast<void>(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));  // sizing call
  auto* memory = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (memory == nullptr) return nullptr;
  if (!InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
    HeapFreer{}(memory);
    return nullptr;
  }
  AttributeList list{memory};
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    return nullptr;
  }
  return list;
}

// The three standard handles a child is given.
struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// The handles a child may inherit: each of its standard handles, once. Only listed handles
// are inherited, so one left out would give the child a standard handle that is not ours;
// and a list that names a handle twice is one CreateProcessW refuses.
struct HandleList {
  std::array<HANDLE, 3> handles{};
  std::size_t count = 0;
};

[[nodiscard]] inline HandleList inheritedHandles(const StandardHandles& standard) {
  HandleList list;
  for (const HANDLE h : {standard.input, standard.output, standard.error}) {
    bool listed = false;
    for (std::size_t i = 0; i < list.count; ++i) listed = listed || list.handles[i] == h;
    if (!listed) list.handles[list.count++] = h;
  }
  return list;
}

[[nodiscard]] inline FileHandle openNul(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return FileHandle{CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr)};
}

// Starts `exe` with the command line composed from `args`, hidden, with the null device as
// its standard handles and no other handle of ours, and does not wait for it.
[[nodiscard]] inline bool startHidden(const Text& exe, std::span<const Arg> args) {
  const FileHandle input = openNul(GENERIC_READ);
  const FileHandle output = openNul(GENERIC_WRITE);
  if (!input || !output) return false;
  const StandardHandles standard{input.get().h, output.get().h, output.get().h};
  HandleList inherited = inheritedHandles(standard);
  const AttributeList attributes = inheritOnly(inherited.handles.data(), inherited.count);
  if (!attributes) return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = standard.input;
  startup.StartupInfo.hStdOutput = standard.output;
  startup.StartupInfo.hStdError = standard.error;
  startup.lpAttributeList = attributes.get();

  std::optional<Text> line = commandLine(args);  // CreateProcessW may write to it
  if (!line) return false;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), line->data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return false;
  }
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  return true;
}

}  // namespace brindlemoor
