// Paths: lexical cleaning with the Windows separator, the joins built on it, what a path
// names on disk, the \\?\ form and the creation of a directory with its parents.
#pragma once

#include "launcher/text.h"

namespace brindlemoor {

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

// What a path names, following links: nothing (a dangling link among it), a folder or a
// file. The one rule that the status query, the executable search and the creation of a
// directory all ask.
enum class PathKind { nothing, folder, file };

[[nodiscard]] inline PathKind pathKind(const Text& path) {
  const std::optional<DWORD> attributes = targetAttributes(path);
  if (!attributes) return PathKind::nothing;
  return (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::file;
}

// Whether a path names anything, following links.
[[nodiscard]] inline bool pathExists(const Text& path) {
  return pathKind(path) != PathKind::nothing;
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
  return pathKind(path) == PathKind::folder ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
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
  if (pathKind(path) == PathKind::folder) return true;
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

}  // namespace brindlemoor
