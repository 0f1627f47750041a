// What this launcher decides: its constants, the places it looks for a browser, and the
// argument lists of the browser start and of the shell fallback. The building blocks it
// is made of are in launcher/.
#pragma once

#include "brindlemoor_config.h"
#include "launcher/command_line.h"
#include "launcher/paths.h"
#include "launcher/process.h"
#include "launcher/search.h"
#include "launcher/text.h"

namespace brindlemoor {

inline constexpr std::wstring_view appURL = BRINDLEMOOR_APP_URL;
inline constexpr std::wstring_view productFolder = BRINDLEMOOR_PRODUCT_FOLDER;
inline constexpr std::wstring_view profileFolder = L"Browser";
inline constexpr std::wstring_view windowSizeSwitch = L"--window-size=1200,860";
inline constexpr std::wstring_view shellHandlerEntry = L"url.dll,FileProtocolHandler";
inline constexpr std::wstring_view shellHostProgram = L"rundll32";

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

}  // namespace brindlemoor
