// The hidden process start: the null device as the standard handles, and no other handle
// of the launcher's inherited.
#pragma once

#include "launcher/command_line.h"

namespace brindlemoor {

// ---------------------------------------------------------------------------
// Process start

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
    DeleteProcThreadAttributeList(list);
    HeapFreer{}(list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// The three standard handles a child is given.
struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// The handles a child may inherit: each of its standard handles, once. Only listed handles
// are inherited, so one left out would give the child a standard handle that is not ours;
// and a list that names a handle twice is one CreateProcessW refuses.
struct HandleList {
  std::array<HANDLE, 3> handles{};
  std::size_t count = 0;
};

[[nodiscard]] inline HandleList inheritedHandles(const StandardHandles& standard) {
  HandleList list;
  for (const HANDLE h : {standard.input, standard.output, standard.error}) {
    bool listed = false;
    for (std::size_t i = 0; i < list.count; ++i) listed = listed || list.handles[i] == h;
    if (!listed) list.handles[list.count++] = h;
  }
  return list;
}

// How many bytes the handles of `list` take: what UpdateProcThreadAttribute is told, taken
// from the list itself, so that the size handed over is always that of the handles listed.
[[nodiscard]] inline std::size_t handleBytes(const HandleList& list) {
  return list.count * sizeof(HANDLE);
}

// A start-up attribute list that lets the child inherit exactly the handles of `list` and
// nothing else. It points at the list's array, which must outlive the CreateProcessW call.
[[nodiscard]] inline AttributeList inheritOnly(HandleList& list) {
  SIZE_T size = 0;
  static_cast<void>(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));  // sizing call
  auto* memory = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (memory == nullptr) return nullptr;
  if (!InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
    HeapFreer{}(memory);
    return nullptr;
  }
  AttributeList attributes{memory};
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 list.handles.data(), handleBytes(list), nullptr, nullptr)) {
    return nullptr;
  }
  return attributes;
}

[[nodiscard]] inline FileHandle openNul(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return FileHandle{CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr)};
}

// Starts `exe` with the command line composed from `args`, hidden, with the null device as
// its standard handles and no other handle of ours, and does not wait for it.
[[nodiscard]] inline bool startHidden(const Text& exe, std::span<const Arg> args) {
  const FileHandle input = openNul(GENERIC_READ);
  const FileHandle output = openNul(GENERIC_WRITE);
  if (!input || !output) return false;
  const StandardHandles standard{input.get().h, output.get().h, output.get().h};
  HandleList inherited = inheritedHandles(standard);
  const AttributeList attributes = inheritOnly(inherited);
  if (!attributes) return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = standard.input;
  startup.StartupInfo.hStdOutput = standard.output;
  startup.StartupInfo.hStdError = standard.error;
  startup.lpAttributeList = attributes.get();

  std::optional<Text> line = commandLine(args);  // CreateProcessW may write to it
  if (!line) return false;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), line->data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return false;
  }
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  return true;
}

}  // namespace brindlemoor
