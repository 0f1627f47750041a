// The launcher's Text and argument lists beside the std::wstring the tests work in. The
// tests and their rig link the full runtime, so they may copy freely.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "launcher.h"

namespace text {

inline std::wstring str(std::wstring_view view) { return std::wstring(view); }
inline std::wstring str(const brindlemoor::Text& t) { return std::wstring(t.view()); }

// "<none>" for a text that was not made: longer than Windows takes.
inline std::wstring str(const std::optional<brindlemoor::Text>& made) {
  return made ? std::wstring(made->view()) : L"<none>";
}

// A Text of a test's own path; the tests' paths are all within Windows' limit.
inline brindlemoor::Text of(std::wstring_view s) {
  std::optional<brindlemoor::Text> made = brindlemoor::textOf(s);
  return made ? std::move(*made) : brindlemoor::Text{};
}

inline std::wstring env(const wchar_t* name) { return str(brindlemoor::envValue(name)); }

inline std::vector<std::wstring> paths(const brindlemoor::Candidates& list) {
  std::vector<std::wstring> out;
  for (const brindlemoor::Text& path : list) out.push_back(str(path));
  return out;
}

// The list as the launcher takes it, each entry whole as its head.
inline std::vector<brindlemoor::Arg> args(const std::vector<std::wstring>& list) {
  std::vector<brindlemoor::Arg> out;
  for (const std::wstring& entry : list) out.push_back({entry});
  return out;
}

// The same, each entry cut at a random place into head and tail, as the launcher's own
// switches and their values are.
inline std::vector<brindlemoor::Arg> splitArgs(const std::vector<std::wstring>& list,
                                               std::mt19937& random) {
  std::vector<brindlemoor::Arg> out;
  for (const std::wstring& entry : list) {
    const std::wstring_view whole = entry;
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, whole.size())(random);
    out.push_back({whole.substr(0, cut), whole.substr(cut)});
  }
  return out;
}

inline std::wstring line(std::span<const brindlemoor::Arg> list) {
  return str(brindlemoor::commandLine(list));
}
inline std::wstring line(const std::vector<std::wstring>& list) { return line(args(list)); }

}  // namespace text
