// The headers and the import list of a PE32+ file, read from its bytes as the loader reads them.
#pragma once

#include <windows.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pe {

// Checks the DOS and NT headers of a byte buffer, copies out the fields the caller compares, then
// follows the import table through the section table to collect DLL names. Each structure goes
// through copyAt, so a cut-off file gives nullopt instead of a read past its end. An image with
// another optional header magic comes back early with no imports, so look at magic before relying
// on the set.
struct Image {
  WORD machine = 0;
  WORD magic = 0;
  WORD subsystem = 0;
  IMAGE_DATA_DIRECTORY exports{};
  IMAGE_DATA_DIRECTORY tls{};     // where TLS callbacks would be listed
  std::set<std::string> imports;  // DLL names in lower case
};

// The size is checked before the subtraction, which therefore cannot wrap. With 100 bytes and at =
// 98, a DWORD fails because 2 < 4. T must be trivially copyable.
template <typename T>
bool copyAt(const std::vector<unsigned char>& file, std::size_t at, T& out) {
  if (at > file.size() || file.size() - at < sizeof out) return false;
  std::memcpy(&out, file.data() + at, sizeof out);
  return true;
}

// Nothing when the bytes are not a well-formed 64-bit image.
inline std::optional<Image> read(const std::vector<unsigned char>& file) {
  IMAGE_DOS_HEADER dos;
  if (!copyAt(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
  IMAGE_NT_HEADERS64 nt;
  const auto ntAt = static_cast<std::size_t>(dos.e_lfanew);
  if (!copyAt(file, ntAt, nt) || nt.Signature != IMAGE_NT_SIGNATURE) return std::nullopt;
  Image image{nt.FileHeader.Machine,
              nt.OptionalHeader.Magic,
              nt.OptionalHeader.Subsystem,
              nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT],
              nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS],
              {}};
  if (image.magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return image;

  // Relative addresses map to file offsets through the section table.
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  // The file's own optional header size places the section table: 128 + 24 + 240 = 392.
  const std::size_t sectionsAt =
      ntAt + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!copyAt(file, sectionsAt + i * sizeof(IMAGE_SECTION_HEADER), sections[i])) {
      return std::nullopt;
    }
  }
  auto offsetOf = [&](DWORD rva) -> std::optional<std::size_t> {
    for (const IMAGE_SECTION_HEADER& s : sections) {
      // RVA 0x2010 in a section at 0x2000 with raw data at 0x600 gives offset 0x610.
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return std::nullopt;
  };

  const IMAGE_DATA_DIRECTORY& table = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (table.Size == 0) return image;
  std::optional<std::size_t> at = offsetOf(table.VirtualAddress);
  if (!at) return std::nullopt;
  // A descriptor with a zero Name ends the table; without one, copyAt fails at the end of the
  // file.
  for (;; *at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR d;
    if (!copyAt(file, *at, d)) return std::nullopt;
    if (d.Name == 0) break;
    const std::optional<std::size_t> name = offsetOf(d.Name);
    if (!name) return std::nullopt;
    std::string dll;
    for (std::size_t i = *name; i < file.size() && file[i] != 0; ++i) {
      const char c = static_cast<char>(file[i]);
      dll += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    image.imports.insert(dll);
  }
  return image;
}

}  // namespace pe
