// The executable search over PATH and PATHEXT, refusing what would run a planted file.
#pragma once

#include "launcher/paths.h"

namespace brindlemoor {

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
[[nodiscard]] inline bool isProgram(const Text& path) { return pathKind(path) == PathKind::file; }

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

}  // namespace brindlemoor
