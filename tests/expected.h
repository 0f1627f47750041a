// What the tests expect of the launcher's brand. The default build's values are written out
// here; a branded build's come from the file that BRINDLEMOOR_EXPECT names, which the
// branded-build check writes from its own table of settings (UTF-8, one "key=value" a line),
// never from what the build made of them.
#pragma once

#include <windows.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>

#include "launcher.h"
#include "text.h"

namespace expected {

struct Brand {
  std::wstring name = L"Brindlemoor";
  std::wstring displayName = L"Brindle Moor";
  // The Start-menu entry's file name, without ".lnk".
  std::wstring shortcutName = L"Brindle Moor";
  std::wstring publisher = L"Brindle Moor";
  std::wstring version = L"1.0.0.0";
  std::wstring url = L"https://brindlemoor.example/";
  // Whether the packages give text back only up to normalisation (code page 1258).
  bool nfcReadBack = false;
  // The packages' defaults for the desktop shortcut and the entry that starts at sign-in.
  bool desktopShortcut = false;
  bool startAtLogin = false;
  // Per icon size, the colour (0xRRGGBBAA) in the middle of the image: for the committed
  // artwork, the sky just above the hills.
  std::map<int, std::uint32_t> middleColour = {
      {16, 0x5091A4FF}, {32, 0x5091ACFF}, {48, 0x4F91ACFF}, {256, 0x4F90ABFF}};
};

inline std::wstring fromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
  }
  return wide;
}

inline Brand read() {
  Brand brand;
  const std::wstring file = text::env(L"BRINDLEMOOR_EXPECT");
  if (file.empty()) return brand;
  const brindlemoor::FileHandle handle{
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
  std::string text(1 << 16, '\0');
  DWORD got = 0;
  if (!handle ||
      !ReadFile(handle.get().h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) {
    brand.name = L"<BRINDLEMOOR_EXPECT names no readable file>";
    return brand;
  }
  text.resize(got);
  bool ownColours = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "name") brand.name = fromUtf8(value);
    if (key == "displayName") brand.displayName = fromUtf8(value);
    if (key == "shortcutName") brand.shortcutName = fromUtf8(value);
    if (key == "publisher") brand.publisher = fromUtf8(value);
    if (key == "version") brand.version = fromUtf8(value);
    if (key == "url") brand.url = fromUtf8(value);
    if (key == "readBack") brand.nfcReadBack = value == "nfc";
    if (key == "desktopShortcut") brand.desktopShortcut = value == "1";
    if (key == "startAtLogin") brand.startAtLogin = value == "1";
    int size = 0;
    std::uint32_t colour = 0;
    if (key.starts_with("colour") &&
        std::from_chars(key.data() + 6, key.data() + key.size(), size).ec == std::errc() &&
        std::from_chars(value.data(), value.data() + value.size(), colour, 16).ec == std::errc()) {
      if (!ownColours) brand.middleColour.clear();  // a brand's own picture, not the default
      ownColours = true;
      brand.middleColour[size] = colour;
    }
  }
  return brand;
}

// Read once: every test of a run expects the same brand.
inline const Brand& brand() {
  static const Brand once = read();
  return once;
}

}  // namespace expected
