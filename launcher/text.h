// The launcher's base: owners for handles and heap memory, text within Windows' limits,
// and the environment. Everything stays in UTF-16 from the environment to CreateProcessW,
// so any path a user can have (blanks, non-ASCII, unpaired surrogates) passes through
// unchanged.
//
// The launcher links no C or C++ runtime, so these blocks use only what needs none: Windows'
// own calls, and the header-only std::array, std::optional, std::span, std::unique_ptr and
// std::wstring_view. Of std::wstring_view only the members that are plain reads are used;
// find, compare and substr would call the runtime's wmemchr, wmemcmp or its throw helpers.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace brindlemoor {

// A literal that becomes a view at run time must carry its length: a plain one would be
// measured by the runtime's wcslen.
using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// Handles and memory

// Process and thread handles are invalid when NULL, CreateFileW results when
// INVALID_HANDLE_VALUE; each kind gets its own owner so neither is mistaken for the other.
struct HandleCloser {
  void operator()(HANDLE h) const noexcept { static_cast<void>(CloseHandle(h)); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct FileHandleCloser {
  struct pointer {
    HANDLE h = INVALID_HANDLE_VALUE;
    pointer() = default;
    pointer(HANDLE value) : h(value) {}
    pointer(std::nullptr_t) {}
    explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
    friend bool operator==(pointer a, pointer b) { return a.h == b.h; }
  };
  void operator()(pointer p) const noexcept { static_cast<void>(CloseHandle(p.h)); }
};
using FileHandle = std::unique_ptr<void, FileHandleCloser>;

struct HeapFreer {
  void operator()(void* memory) const noexcept {
    static_cast<void>(HeapFree(GetProcessHeap(), 0, memory));
  }
};

// Where a text's memory comes from: the process heap. The one seam in the launcher, so that
// a test can put in its place a heap that runs out, which no machine does on demand.
struct ProcessHeap {
  [[nodiscard]] static void* allocate(SIZE_T bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes);
  }
  [[nodiscard]] static void* reallocate(void* memory, SIZE_T bytes) {
    return HeapReAlloc(GetProcessHeap(), 0, memory, bytes);
  }
  static void release(void* memory) { static_cast<void>(HeapFree(GetProcessHeap(), 0, memory)); }
};

template <typename Heap>
struct HeapRelease {
  void operator()(void* memory) const noexcept { Heap::release(memory); }
};
// ---------------------------------------------------------------------------
// Text

// The longest text Windows takes anywhere the launcher hands it one: an extended-form path
// ("\\?\C:\..."), a command line and an environment value are each at most 32,767
// characters.
inline constexpr std::size_t maxText = 32767;

// Wide text of at most maxText characters, always followed by a NUL so that it can go to
// Windows as it is. Its memory comes from the process heap and grows as the text does, up to
// room for the most Windows takes: a block that large for every text would cost far more,
// as the heap hands memory of that size back to the system on every free. An append that
// would not fit, or finds no memory, changes nothing and returns false: a text longer than
// Windows takes is one it would refuse anyway.
template <typename Heap = ProcessHeap>
struct BasicText {
  BasicText() = default;
  BasicText(BasicText&& other) noexcept
      : chars(std::move(other.chars)),
        length(std::exchange(other.length, 0)),
        capacity(std::exchange(other.capacity, 0)) {}
  BasicText& operator=(BasicText&& other) noexcept {
    chars = std::move(other.chars);
    length = std::exchange(other.length, 0);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }

  [[nodiscard]] std::size_t size() const { return length; }
  [[nodiscard]] bool empty() const { return length == 0; }
  [[nodiscard]] const wchar_t* c_str() const { return chars ? chars.get() : L""; }
  [[nodiscard]] std::wstring_view view() const { return {c_str(), length}; }
  operator std::wstring_view() const { return view(); }

  [[nodiscard]] bool append(std::wstring_view more) {
    if (more.empty()) return true;
    if (more.size() > maxText - length || buffer(length + more.size()) == nullptr) return false;
    for (const wchar_t c : more) chars[length++] = c;
    chars[length] = L'\0';
    return true;
  }
  [[nodiscard]] bool append(wchar_t c, std::size_t count = 1) {
    if (count == 0) return true;
    if (count > maxText - length || buffer(length + count) == nullptr) return false;
    for (; count > 0; --count) chars[length++] = c;
    chars[length] = L'\0';
    return true;
  }
  // Keeps the first `size` characters.
  void truncate(std::size_t size) {
    if (size >= length) return;
    length = size;
    chars[length] = L'\0';
  }

  // The characters themselves, for a change in place; none while the text never held any.
  [[nodiscard]] wchar_t* data() { return chars.get(); }
  // Room for `size` characters and the NUL, keeping what is there, for a Windows call that
  // writes the text itself or for a change in place; nothing when `size` is beyond maxText
  // or there is no memory.
  [[nodiscard]] wchar_t* buffer(std::size_t size) {
    if (size > maxText) return nullptr;
    if (size < capacity) return chars.get();
    std::size_t grown = capacity < 128 ? 128 : 2 * capacity;  // most texts need one block
    if (grown < size + 1) grown = size + 1;
    if (grown > maxText + 1) grown = maxText + 1;
    const SIZE_T bytes = grown * sizeof(wchar_t);
    void* const memory = chars ? Heap::reallocate(chars.get(), bytes) : Heap::allocate(bytes);
    if (memory == nullptr) return nullptr;  // what there was is still ours, and unchanged
    static_cast<void>(chars.release());
    chars.reset(static_cast<wchar_t*>(memory));
    if (capacity == 0) chars[0] = L'\0';
    capacity = grown;
    return chars.get();
  }
  // Takes the first `size` characters of the buffer as the text, once a Windows call has
  // written them. A size beyond the buffer leaves the text empty and returns false.
  [[nodiscard]] bool take(std::size_t size) {
    length = 0;
    if (!chars) return false;
    const bool fits = size < capacity;
    if (fits) length = size;
    chars[length] = L'\0';
    return fits;
  }

 private:
  std::unique_ptr<wchar_t[], HeapRelease<Heap>> chars;
  std::size_t length = 0;
  std::size_t capacity = 0;  // characters the memory holds, the NUL's place among them
};

using Text = BasicText<>;

// Fills `text` from a Windows call that writes into a buffer of the size it is given and
// returns the length it wrote or, when the buffer is too small, the size it needs, its NUL
// included: the convention of GetEnvironmentVariableW and GetFullPathNameW. A first buffer
// holds what most calls write; a longer answer costs one more call. False when the answer
// would be longer than maxText or there is no memory; the text is then empty.
template <typename Heap, typename Call>
[[nodiscard]] bool fillFrom(BasicText<Heap>& text, Call call) {
  std::size_t room = 255;
  for (;;) {
    wchar_t* const chars = text.buffer(room);
    if (chars == nullptr) return false;
    const DWORD n = call(chars, static_cast<DWORD>(room + 1));
    if (n <= room) return text.take(n);
    room = n - 1;
  }
}

// `text` as a Text of its own, when it fits.
[[nodiscard]] inline std::optional<Text> textOf(std::wstring_view text) {
  Text copy;
  if (!copy.append(text)) return std::nullopt;
  return copy;
}

// The characters from `from` up to `to`, unchecked, as the callers' loops keep within bounds.
[[nodiscard]] inline std::wstring_view slice(std::wstring_view s, std::size_t from,
                                             std::size_t to) {
  return {s.data() + from, to - from};
}

[[nodiscard]] inline bool sameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

[[nodiscard]] inline bool startsWith(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && sameText(slice(s, 0, prefix.size()), prefix);
}

// The first `c` at or after `from`, or the end.
[[nodiscard]] inline std::size_t findFrom(std::wstring_view s, wchar_t c, std::size_t from) {
  while (from < s.size() && s[from] != c) ++from;
  return from;
}
// ---------------------------------------------------------------------------
// Environment

// The value of an environment variable; unset and set-to-empty both read as empty text, and
// so does one that cannot be read.
[[nodiscard]] inline Text envValue(const wchar_t* name) {
  Text value;
  static_cast<void>(fillFrom(value, [name](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(name, buffer, size);
  }));
  return value;
}

// Whether a variable exists at all, even with an empty value.
[[nodiscard]] inline bool envExists(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  wchar_t probe[1];
  const DWORD n = GetEnvironmentVariableW(name, probe, 1);
  return n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace brindlemoor
