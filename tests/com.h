// COM for the tests that ask the shell's own components: an owner for interface pointers
// and the apartment a test runs in.
#pragma once

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <memory>

namespace com {

struct Releaser {
  void operator()(IUnknown* object) const noexcept { object->Release(); }
};
template <class T>
using Ptr = std::unique_ptr<T, Releaser>;

// COM initialised on this thread for as long as it lives.
struct Scope {
  bool ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (ok) CoUninitialize();
  }
};

}  // namespace com
