// Round trips through the command-line composition and the real CommandLineToArgvW.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

// Argument lists drawn from an alphabet heavy in the characters that quoting is about.
inline std::vector<std::wstring> randomArgs(std::mt19937& random) {
  static constexpr wchar_t alphabet[] = {L' ',      L'\t',     L'"',  L'\\', L'\\',     L'"',
                                         L'a',      L'Z',      L'-',  L'=',  L'\u00e9', L'\u65e5',
                                         L'\xD800', L'\xDFFF', L'\n', L'/',  L':'};
  std::uniform_int_distribution<int> count(1, 6);
  std::uniform_int_distribution<int> length(0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::vector<std::wstring> args{L"prog"};
  for (int n = count(random); n > 0; --n) {
    std::wstring arg;
    for (int k = length(random); k > 0; --k) arg += alphabet[pick(random)];
    args.push_back(arg);
  }
  return args;
}

// What the system's own parser makes of a command line.
inline std::vector<std::wstring> parse(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}
