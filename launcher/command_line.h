// Command lines as CommandLineToArgvW parses them back, from arguments written in two parts.
#pragma once

#include "launcher/text.h"

namespace brindlemoor {

// One argument of a command line, written as `head` and then `tail`, so that a switch and
// its value need not be copied into one text first.
struct Arg {
  std::wstring_view head;
  std::wstring_view tail = {};
};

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

}  // namespace brindlemoor
