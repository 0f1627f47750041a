// The launcher read the way the shell reads it: the version block through the version API,
// the icons through the resource loader and the imaging component, and the image header as
// the loader sees it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <tuple>

#include "e2e.h"
// After windows.h, which e2e.h brings in.
#include <shlwapi.h>
#include <wincodec.h>

#include "com.h"
#include "expected.h"
#include "pe_image.h"

namespace {

using e2e::launcherPath;

// ---------------------------------------------------------------------------
// Version block

struct VersionBlock {
  // Empty stands for both a launcher without a version resource and one that could not be read.
  // VerQueryValueW hands out pointers into this buffer, so it has to stay alive and unresized
  // while they are used.
  std::vector<unsigned char> data;
};

VersionBlock versionBlock() {
  VersionBlock block;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(launcherPath().c_str(), &ignored);
  if (size == 0) return block;
  block.data.resize(size);
  // resize has already filled the buffer with zeros, so without the clear a failed read would pass
  // the tests' check for an empty block.
  if (!GetFileVersionInfoW(launcherPath().c_str(), 0, size, block.data.data())) block.data.clear();
  return block;
}

// Looks the key up in the one string table the launcher is expected to carry, named after the
// language and code page that StringsAndTranslation checks, 0x0409 and 0x04B0. A key that is not
// there gives nullopt rather than an empty text.
std::optional<std::wstring> versionString(VersionBlock& block, const std::wstring& key) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904b0\\" + key;
  if (!VerQueryValueW(block.data.data(), query.c_str(), &value, &length) || value == nullptr) {
    return std::nullopt;
  }
  return std::wstring(static_cast<const wchar_t*>(value));
}

// "a.b.c.d" as the fixed record holds it: a and b in the high word and low word of the
// first number, c and d in the second.
std::array<DWORD, 2> versionNumbers(const std::wstring& text) {
  // Parts start at zero, so a short text still gives a number: "1.2" ends as 0x00010002 and 0. By
  // then at has passed the end, which is why the loop tests the size before it reads.
  std::array<DWORD, 4> parts{};
  std::size_t at = 0;
  for (DWORD& part : parts) {
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9')
      part = part * 10 + (text[at++] - L'0');
    ++at;  // the dot
  }
  return {(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

TEST(VersionBlock, FixedRecordFieldByField) {
  VersionBlock block = versionBlock();
  ASSERT_FALSE(block.data.empty()) << "no version block";
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::array<DWORD, 2> version = versionNumbers(expected::brand().version);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionMS, version[0]);  // 1.0 by default
  EXPECT_EQ(fixed->dwFileVersionLS, version[1]);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, version[0]);
  EXPECT_EQ(fixed->dwProductVersionLS, version[1]);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0u);
  EXPECT_EQ(fixed->dwFileType, 0u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST(VersionBlock, StringsAndTranslation) {
  VersionBlock block = versionBlock();
  ASSERT_FALSE(block.data.empty()) << "no version block";
  const expected::Brand& brand = expected::brand();
  const std::pair<const wchar_t*, std::wstring> strings[] = {
      {L"FileVersion", brand.version},     {L"ProductVersion", brand.version},
      {L"ProductName", brand.displayName}, {L"FileDescription", brand.displayName},
      {L"CompanyName", brand.publisher},   {L"OriginalFilename", brand.name + L".exe"},
      {L"InternalName", brand.name},
  };
  for (const auto& [key, want] : strings) {
    EXPECT_EQ(versionString(block, key), std::optional<std::wstring>(want)) << key;
  }
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are one pair of WORDs; a second translation would make the value longer.
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  // Language first, then code page. Programs that show the strings build the table name from this
  // pair, so it has to match the "040904b0" that versionString asks for.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
}

// ---------------------------------------------------------------------------
// Resources

struct ModuleCloser {
  void operator()(HMODULE m) const noexcept { FreeLibrary(m); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

// Mapped as data, the launcher does not run and its imports are not resolved. A failed load gives
// an empty pointer, for which the closer is not called.
Module loadAsData() {
  return Module{LoadLibraryExW(launcherPath().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
}

using Entry = std::tuple<ULONG_PTR, ULONG_PTR, WORD>;  // type, name, language

// Innermost of three nested walks: onType starts one over names, onName one over languages, and
// param carries the address of the set through all of them. Returning TRUE keeps the walk going.
BOOL CALLBACK onLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param) {
  // Named (string) types or names would show up as pointers, never as small numbers.
  reinterpret_cast<std::set<Entry>*>(param)->emplace(reinterpret_cast<ULONG_PTR>(type),
                                                     reinterpret_cast<ULONG_PTR>(name), language);
  return TRUE;
}
BOOL CALLBACK onName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  EnumResourceLanguagesW(module, type, name, onLanguage, param);
  return TRUE;
}
BOOL CALLBACK onType(HMODULE module, LPWSTR type, LONG_PTR param) {
  EnumResourceNamesW(module, type, onName, param);
  return TRUE;
}

// Copies the bytes, so the result does not depend on the module staying loaded. A resource that is
// not found or cannot be locked gives an empty vector, which then fails the callers' checks.
std::vector<unsigned char> resourceData(HMODULE module, ULONG_PTR type, WORD id, WORD language) {
  const HRSRC found =
      FindResourceExW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), language);
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
  if (bytes == nullptr) return {};
  return {bytes, bytes + size};
}

// PNG stores numbers with the high byte first: 00 00 01 00 is 256. The bytes are widened before
// they are shifted, since one of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint16_t little16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t little32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

constexpr WORD enUS = 1033;
// Order matters: icon ID n has side sizes[n - 1], and entry i of the group names ID i + 1.
constexpr int sizes[] = {16, 32, 48, 256};

TEST(Resources, ExactlyTheIconsTheGroupAndTheVersion) {
  const Module module = loadAsData();
  ASSERT_TRUE(module) << "error " << GetLastError();
  std::set<Entry> found;
  EnumResourceTypesW(module.get(), onType, reinterpret_cast<LONG_PTR>(&found));
  const auto icon = reinterpret_cast<ULONG_PTR>(RT_ICON);
  // Equality of the sets refuses an extra resource as well as a missing one. The version block is
  // expected under language 0, although its strings are marked as US English.
  const std::set<Entry> want = {{icon, 1, enUS},
                                {icon, 2, enUS},
                                {icon, 3, enUS},
                                {icon, 4, enUS},
                                {reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON), 1, enUS},
                                {reinterpret_cast<ULONG_PTR>(RT_VERSION), 1, 0}};
  EXPECT_EQ(found, want);
}

TEST(Resources, EachIconIsAWholePngOfItsSize) {
  const Module module = loadAsData();
  ASSERT_TRUE(module);
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (WORD id = 1; id <= 4; ++id) {
    const std::vector<unsigned char> png =
        resourceData(module.get(), reinterpret_cast<ULONG_PTR>(RT_ICON), id, enUS);
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for the length, 4 for the
    // name, 13 of data and 4 of checksum. Stopping here keeps the fixed offsets below, up to 28,
    // inside the data.
    ASSERT_GE(png.size(), 33u) << "icon " << id;
    EXPECT_EQ(std::memcmp(png.data(), signature, sizeof signature), 0) << "icon " << id;
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0) << "icon " << id;
    EXPECT_EQ(bigEndian32(png.data() + 16), static_cast<std::uint32_t>(sizes[id - 1])) << "width";
    EXPECT_EQ(bigEndian32(png.data() + 20), static_cast<std::uint32_t>(sizes[id - 1])) << "height";
    EXPECT_EQ(png[24], 8) << "bit depth of icon " << id;
    EXPECT_EQ(png[25], 6) << "colour type (RGBA) of icon " << id;
    EXPECT_EQ(png[28], 0) << "interlace of icon " << id;
    // The closing chunk has no data, so its length, name and checksum are the same 12 bytes in
    // each PNG. A file cut short would not end with them.
    const unsigned char iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::memcmp(png.data() + png.size() - sizeof iend, iend, sizeof iend), 0)
        << "icon " << id << " ends with IEND: the file is whole";
  }
}

TEST(Resources, GroupDirectoryFieldByField) {
  const Module module = loadAsData();
  ASSERT_TRUE(module);
  const std::vector<unsigned char> group =
      resourceData(module.get(), reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON), 1, enUS);
  ASSERT_EQ(group.size(), 6u + 4 * 14);
  EXPECT_EQ(little16(&group[0]), 0);
  EXPECT_EQ(little16(&group[2]), 1);
  EXPECT_EQ(little16(&group[4]), 4);
  for (int i = 0; i < 4; ++i) {
    const unsigned char* e = &group[6 + 14 * i];
    // A side is kept in one byte, where 256 does not fit, so the format writes it as 0.
    const int side = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(e[0], side) << "width of entry " << i;
    EXPECT_EQ(e[1], side) << "height of entry " << i;
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(little16(e + 4), 1) << "planes";
    EXPECT_EQ(little16(e + 6), 32) << "bit count";
    const WORD id = little16(e + 12);
    EXPECT_EQ(id, i + 1);
    // The ID comes from the entry itself, so this also shows that the entry leads to an icon that
    // exists, with the length the directory promises.
    EXPECT_EQ(little32(e + 8),
              resourceData(module.get(), reinterpret_cast<ULONG_PTR>(RT_ICON), id, enUS).size())
        << "bytes in resource of entry " << i;
  }
  for (int i = 0; i < 4; ++i) {
    const int chosen = LookupIconIdFromDirectoryEx(const_cast<PBYTE>(group.data()), TRUE, sizes[i],
                                                   sizes[i], LR_DEFAULTCOLOR);
    EXPECT_EQ(chosen, i + 1) << "for " << sizes[i] << " pixels";
  }
}

// The colour in the middle of a PNG as 0xRRGGBBAA, decoded by the Windows Imaging Component
// as the shell decodes icons.
std::optional<std::uint32_t> middleColour(const std::vector<unsigned char>& png) {
  // Each interface arrives through a raw pointer and is handed to a com::Ptr before the next call
  // that can fail, so an early return leaves no raw pointer behind. COM must already be set up on
  // the thread.
  IWICImagingFactory* rawFactory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&rawFactory)))) {
    return std::nullopt;
  }
  const com::Ptr<IWICImagingFactory> factory{rawFactory};
  const com::Ptr<IStream> stream{SHCreateMemStream(png.data(), static_cast<UINT>(png.size()))};
  IWICBitmapDecoder* rawDecoder = nullptr;
  if (!stream || FAILED(factory->CreateDecoderFromStream(
                     stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &rawDecoder))) {
    return std::nullopt;
  }
  const com::Ptr<IWICBitmapDecoder> decoder{rawDecoder};
  IWICBitmapFrameDecode* rawFrame = nullptr;
  IWICFormatConverter* rawConverter = nullptr;
  if (FAILED(decoder->GetFrame(0, &rawFrame))) return std::nullopt;
  const com::Ptr<IWICBitmapFrameDecode> frame{rawFrame};
  if (FAILED(factory->CreateFormatConverter(&rawConverter))) return std::nullopt;
  const com::Ptr<IWICFormatConverter> converter{rawConverter};
  UINT width = 0;
  UINT height = 0;
  BYTE pixel[4] = {};
  // The converter turns whatever pixel format the PNG has into bytes in the order red, green,
  // blue, alpha, which the shifts at the end rely on.
  if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA,
                                   WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&width, &height))) {
    return std::nullopt;
  }
  // One pixel at half the width and height: (8, 8) in the 16-pixel image and (128, 128) in the
  // 256-pixel one.
  const WICRect middle{static_cast<INT>(width / 2), static_cast<INT>(height / 2), 1, 1};
  if (FAILED(converter->CopyPixels(&middle, 4, 4, pixel))) return std::nullopt;
  return (std::uint32_t{pixel[0]} << 24) | (std::uint32_t{pixel[1]} << 16) |
         (std::uint32_t{pixel[2]} << 8) | pixel[3];
}

TEST(Resources, EachIconShowsTheBrandsPicture) {
  // Declared first so that it is destroyed last, after the interfaces middleColour uses are gone.
  const com::Scope apartment;
  ASSERT_TRUE(apartment.ok);
  const Module module = loadAsData();
  ASSERT_TRUE(module);
  for (WORD id = 1; id <= 4; ++id) {
    const int size = sizes[id - 1];
    const std::optional<std::uint32_t> colour =
        middleColour(resourceData(module.get(), reinterpret_cast<ULONG_PTR>(RT_ICON), id, enUS));
    ASSERT_TRUE(colour.has_value()) << "icon " << id << " does not decode";
    EXPECT_EQ(e2e::hex(*colour), e2e::hex(expected::brand().middleColour.at(size)))
        << "middle of the " << size << "-pixel image";
  }
}

// ---------------------------------------------------------------------------
// Image header

// No C runtime: KERNEL32 is the only DLL the loader maps for the launcher, and no TLS
// directory can hold callbacks that would run before its entry point.
TEST(Image, Pe32PlusGuiWithoutExportsImportingKernel32Alone) {
  const std::optional<pe::Image> image = pe::read(e2e::readBytes(launcherPath()));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->machine, e2e::targetMachine);
  EXPECT_EQ(image->magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(image->subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(image->exports.Size, 0u);
  EXPECT_EQ(image->exports.VirtualAddress, 0u);
  // The names are compared as they stand, so image->imports has to hold them in lower case. A
  // second DLL fails this too.
  EXPECT_EQ(image->imports, std::set<std::string>{"kernel32.dll"});
  EXPECT_EQ(image->tls.VirtualAddress, 0u);
  EXPECT_EQ(image->tls.Size, 0u);
}

}  // namespace
