// The launcher's building blocks: environment lookup, path cleaning, the browser list,
// command-line composition, the executable search and the hidden process start.
// Everything stays in UTF-16 from the environment to CreateProcessW, so any path a
// user can have (blanks, non-ASCII, unpaired surrogates) passes through unchanged.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlemoor_config.h"

namespace brindlemoor {

inline constexpr std::wstring_view appURL = BRINDLEMOOR_APP_URL;
inline constexpr std::wstring_view productFolder = BRINDLEMOOR_PRODUCT_FOLDER;
inline constexpr std::wstring_view profileFolder = L"Browser";
inline constexpr std::wstring_view windowSizeSwitch = L"--window-size=1200,860";
inline constexpr std::wstring_view shellHandlerEntry = L"url.dll,FileProtocolHandler";
inline constexpr std::wstring_view shellHostProgram = L"rundll32";

using Args = std::vector<std::wstring>;

// ---------------------------------------------------------------------------
// Handles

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

// ---------------------------------------------------------------------------
// Environment

// The value of an environment variable; unset and set-to-empty both read as empty text.
[[nodiscard]] inline std::wstring envValue(const wchar_t* name) {
  std::wstring value;
  DWORD size = 256;
  for (;;) {
    value.resize(size);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    if (n < size) {  // fits (or 0: unset, empty or unreadable)
      value.resize(n);
      return value;
    }
    size = n;  // too small: n is the size needed, terminator included
  }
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

// `\\host\share` from position `from` (just past the leading separators): the host,
// then the share when there is one.
[[nodiscard]] inline std::size_t uncVolumeEnd(std::wstring_view p, std::size_t from) {
  const std::size_t host = elementEnd(p, from);
  if (host + 1 >= p.size() || isSeparator(p[host + 1])) return host;
  return elementEnd(p, host + 1);
}

// Length of the volume at the start of a path, 0 when there is none:
// "C:", "\\host\share", "\\?\C:", "\\.\pipe", "\\?\UNC\host\share".
[[nodiscard]] inline std::size_t volumeLength(std::wstring_view p) {
  if (p.size() >= 2 && p[1] == L':' && isAsciiLetter(p[0])) return 2;
  if (p.size() < 3 || !isSeparator(p[0]) || !isSeparator(p[1]) || isSeparator(p[2])) return 0;
  const bool device = p.size() >= 4 && (p[2] == L'?' || p[2] == L'.') && isSeparator(p[3]);
  if (!device) return uncVolumeEnd(p, 2);
  const std::size_t first = elementEnd(p, 4);
  const std::wstring_view name = p.substr(4, first - 4);
  const bool unc = name.size() == 3 && (name[0] | 0x20) == L'u' && (name[1] | 0x20) == L'n' &&
                   (name[2] | 0x20) == L'c';
  if (unc && first < p.size()) return uncVolumeEnd(p, first + 1);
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

// Lexical cleaning with the Windows separator. Forward slashes become backslashes, runs of
// separators become one, "." goes, ".." takes away the element before it but never climbs
// above a root, and no separator is left at the end except a root's:
//   "C:\Windows\" -> "C:\Windows", "C:\..\abc" -> "C:\abc", "..\..\x" stays,
//   "//host/share/foo/../baz" -> "\\host\share\baz".
// The leading double backslash of a UNC or \\?\ path is part of its volume and stays:
// collapsing it would turn a network path into one on the current drive.
[[nodiscard]] inline std::wstring cleanPath(std::wstring_view p) {
  if (p.empty()) return {};
  const std::size_t volume = volumeLength(p);
  std::wstring out(p.substr(0, volume));
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  const bool rooted = p.size() > volume && isSeparator(p[volume]);
  if (rooted) out += L'\\';
  const std::size_t base = out.size();  // nothing before this is ever removed

  std::size_t kept = 0;  // elements written after the root that ".." may remove
  std::size_t i = volume;
  while (i < p.size()) {
    if (isSeparator(p[i])) {
      ++i;
      continue;
    }
    const std::size_t end = elementEnd(p, i);
    const std::wstring_view element = p.substr(i, end - i);
    i = end;
    if (element == L".") continue;
    if (element == L"..") {
      if (kept > 0) {
        const std::size_t cut = out.find_last_of(L'\\');
        out.resize(cut == std::wstring::npos || cut < base ? base : cut);
        --kept;
        continue;
      }
      if (rooted) continue;  // ".." at a root stays at the root
    }
    if (out.size() > base) out += L'\\';
    out += element;
    if (element != L"..") ++kept;
  }
  if (out.empty()) return L".";
  return out;
}

// Joins the non-empty elements with one backslash and cleans the result.
// Unlike some joins, "C:" + "a" gives "C:\a".
[[nodiscard]] inline std::wstring joinPath(std::initializer_list<std::wstring_view> elements) {
  std::wstring joined;
  for (const std::wstring_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += L'\\';
    joined += element;
  }
  return cleanPath(joined);
}

// ---------------------------------------------------------------------------
// The browsers

// Every place where Edge or Chrome may be installed, in the order they are tried: the
// system-wide roots before the per-user one, Edge before Chrome within each root.
// Entries are not de-duplicated; the values are used as they are.
[[nodiscard]] inline std::vector<std::wstring> candidates() {
  std::vector<std::wstring> list;
  for (const wchar_t* root : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
    const std::wstring value = envValue(root);
    if (value.empty()) continue;
    list.push_back(joinPath({value, L"Microsoft", L"Edge", L"Application", L"msedge.exe"}));
    list.push_back(joinPath({value, L"Google", L"Chrome", L"Application", L"chrome.exe"}));
  }
  return list;
}

[[nodiscard]] inline std::wstring profilePath(std::wstring_view localAppData) {
  return joinPath({localAppData, productFolder, profileFolder});
}

[[nodiscard]] inline Args browserArgs(std::wstring_view exe, std::wstring_view profileDir) {
  return {std::wstring(exe),
          L"--app=" + std::wstring(appURL),
          L"--user-data-dir=" + std::wstring(profileDir),
          std::wstring(windowSizeSwitch),
          L"--no-first-run",
          L"--no-default-browser-check"};
}

[[nodiscard]] inline Args fallbackArgs() {
  return {std::wstring(shellHostProgram), std::wstring(shellHandlerEntry), std::wstring(appURL)};
}

// ---------------------------------------------------------------------------
// Command lines

// One argument by the rules CommandLineToArgvW parses: quote when it holds a blank or tab
// (or is empty); n backslashes before a quote become 2n+1 and the quote, n backslashes
// before the closing quote become 2n; all other backslashes stay single.
//   `\"` -> `\\\"`, `\\ ` -> `"\\ "`, `C:\Program Files\` -> `"C:\Program Files\\"`.
inline void appendArg(std::wstring& line, std::wstring_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(quote ? 2 * backslashes : backslashes, L'\\');
  if (quote) line += L'"';
}

// The program name is parsed by other rules: no backslash escapes, a quote only toggles.
// A file name cannot hold a quote, so quoting it when it holds a blank or tab is enough.
inline void appendProgram(std::wstring& line, std::wstring_view program) {
  const bool quote = program.empty() || program.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line += L'"';
  line += program;
  if (quote) line += L'"';
}

[[nodiscard]] inline std::wstring commandLine(const Args& args) {
  std::wstring line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      appendProgram(line, args[i]);
      continue;
    }
    line += L' ';
    appendArg(line, args[i]);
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
[[nodiscard]] inline std::optional<FileInfo> fileInfo(const std::wstring& path) {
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

// Whether a path names anything, following links. The attributes answer in one call; only a
// link must be opened to learn whether its target is there.
[[nodiscard]] inline bool pathExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || fileInfo(path).has_value();
}

[[nodiscard]] inline bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// The absolute \\?\ form of a path, which lifts the MAX_PATH limit of the directory calls:
// "C:\a" -> "\\?\C:\a", "\\host\share\a" -> "\\?\UNC\host\share\a".
[[nodiscard]] inline std::optional<std::wstring> extendedPath(const std::wstring& path) {
  std::wstring full;
  DWORD size = MAX_PATH;
  for (;;) {
    full.resize(size);
    const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < size) {
      full.resize(n);
      break;
    }
    size = n;
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Creates one directory; an existing directory counts as created, so a race with another
// launcher making the same one is harmless. Returns the Windows error, 0 for success.
[[nodiscard]] inline DWORD createDirectory(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) return error;
  const std::optional<FileInfo> info = fileInfo(path);
  return info && isDirectory(*info) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

// Creates a directory and every missing parent. An existing directory, the usual case on
// every start but the first, costs a single call. Otherwise it climbs only as far as it
// must, and it loops rather than recursing, since a long path can have thousands of levels.
[[nodiscard]] inline bool makeDirs(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  const std::optional<std::wstring> extended = extendedPath(path);
  if (!extended) return false;
  const std::wstring& full = *extended;
  const std::size_t volume = volumeLength(full);

  std::size_t end = full.size();
  for (;;) {
    const DWORD error = createDirectory(full.substr(0, end));
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_PATH_NOT_FOUND) return false;
    const std::size_t parent = full.rfind(L'\\', end - 1);
    if (parent == std::wstring::npos || parent <= volume) return false;
    end = parent;
  }
  while (end < full.size()) {
    end = full.find(L'\\', end + 1);
    if (end == std::wstring::npos) end = full.size();
    if (createDirectory(full.substr(0, end)) != ERROR_SUCCESS) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Executable search

// PATHEXT as a list: empty entries skipped, a missing leading dot added, and the usual
// list when nothing is left.
[[nodiscard]] inline std::vector<std::wstring> exeExtensions(std::wstring_view pathext) {
  std::vector<std::wstring> list;
  std::size_t start = 0;
  while (start <= pathext.size()) {
    std::size_t end = pathext.find(L';', start);
    if (end == std::wstring_view::npos) end = pathext.size();
    const std::wstring_view entry = pathext.substr(start, end - start);
    if (!entry.empty())
      list.push_back(entry[0] == L'.' ? std::wstring(entry) : L"." + std::wstring(entry));
    start = end + 1;
  }
  if (list.empty()) list = {L".com", L".exe", L".bat", L".cmd"};
  return list;
}

// PATH as a list of directories: a ";" inside double quotes does not split, the quotes
// are then removed, and empty entries are skipped.
[[nodiscard]] inline std::vector<std::wstring> pathDirectories(std::wstring_view path) {
  std::vector<std::wstring> list;
  std::wstring entry;
  bool quoted = false;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == L';' && !quoted)) {
      if (!entry.empty()) list.push_back(entry);
      entry.clear();
    } else if (path[i] == L'"') {
      quoted = !quoted;
    } else {
      entry += path[i];
    }
  }
  return list;
}

[[nodiscard]] inline bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

[[nodiscard]] inline bool hasExtension(std::wstring_view file,
                                       const std::vector<std::wstring>& exts) {
  const std::size_t dot = file.find_last_of(L".\\/");
  if (dot == std::wstring_view::npos || file[dot] != L'.') return false;
  for (const std::wstring& ext : exts) {
    if (equalsIgnoringCase(file.substr(dot), ext)) return true;
  }
  return false;
}

struct Match {
  std::wstring path;
  FileInfo info;
};

// The first of `file` as it stands (when it already carries one of the extensions) and
// `file` with each extension appended that names an existing file; a directory is no match.
[[nodiscard]] inline std::optional<Match> findExecutable(const std::wstring& file,
                                                         const std::vector<std::wstring>& exts) {
  auto probe = [](const std::wstring& path) -> std::optional<Match> {
    const std::optional<FileInfo> info = fileInfo(path);
    if (!info || isDirectory(*info)) return std::nullopt;
    return Match{path, *info};
  };
  if (hasExtension(file, exts)) {
    if (std::optional<Match> match = probe(file)) return match;
  }
  for (const std::wstring& ext : exts) {
    if (std::optional<Match> match = probe(file + ext)) return match;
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
[[nodiscard]] inline std::optional<std::wstring> searchExecutable(const std::wstring& name,
                                                                  std::wstring_view path,
                                                                  std::wstring_view pathext,
                                                                  bool searchCurrentDirectory) {
  const std::vector<std::wstring> exts = exeExtensions(pathext);
  std::optional<Match> here;
  if (searchCurrentDirectory) here = findExecutable(name, exts);
  for (const std::wstring& dir : pathDirectories(path)) {
    const std::optional<Match> match = findExecutable(joinPath({dir, name}), exts);
    if (!match) continue;
    if (!isAbsolute(dir)) return std::nullopt;
    if (here && !sameFile(here->info, match->info)) return std::nullopt;
    return match->path;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Process start

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
    DeleteProcThreadAttributeList(list);
    static_cast<void>(HeapFree(GetProcessHeap(), 0, list));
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
    static_cast<void>(HeapFree(GetProcessHeap(), 0, memory));
    return nullptr;
  }
  AttributeList list{memory};
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    return nullptr;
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
[[nodiscard]] inline bool startHidden(const std::wstring& exe, const Args& args) {
  const FileHandle input = openNul(GENERIC_READ);
  const FileHandle output = openNul(GENERIC_WRITE);
  if (!input || !output) return false;
  HANDLE inherited[] = {input.get().h, output.get().h};
  const AttributeList attributes = inheritOnly(inherited, std::size(inherited));
  if (!attributes) return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get().h;
  startup.StartupInfo.hStdOutput = output.get().h;
  startup.StartupInfo.hStdError = output.get().h;
  startup.lpAttributeList = attributes.get();

  std::wstring line = commandLine(args);  // CreateProcessW may write to it
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return false;
  }
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  return true;
}

}  // namespace brindlemoor
