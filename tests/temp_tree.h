// A temporary directory tree for a test, removed again when the test is over.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "text.h"

namespace temp {

// A fresh, empty directory below the temporary folder.
inline std::wstring makeDir(const std::wstring& label) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  for (unsigned serial = 1;; ++serial) {
    const std::wstring dir = text::str(brindlemoor::joinPath(
        {std::wstring(base, n), L"bm-" + label + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                    L"-" + std::to_wstring(serial)}));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}

inline bool writeFile(const std::wstring& path, std::string_view content = "x") {
  const brindlemoor::FileHandle file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get().h, content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr) &&
         written == content.size();
}

// Creates a directory and its parents, with the standard library's own rule, so that the
// tests do not lean on the launcher's.
inline bool makeDirs(const std::wstring& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path), error);
  return !error;
}

// Replaces every "%B" in `text` with `base`, the root of a test's tree.
inline std::wstring expand(std::wstring text, const std::wstring& base) {
  for (std::size_t at = text.find(L"%B"); at != std::wstring::npos; at = text.find(L"%B", at)) {
    text.replace(at, 2, base);
    at += base.size();
  }
  return text;
}

struct Tree {
  std::wstring root;
  explicit Tree(const std::wstring& label) : root(makeDir(label)) {}
  ~Tree() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + root), ignored);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  std::wstring operator/(const std::wstring& relative) const { return root + L"\\" + relative; }
};

}  // namespace temp
