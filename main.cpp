// Brindlemoor: opens the web application in an app window of Edge or Chrome with a profile
// of its own, or in the default browser when neither starts. It shows nothing, reads no
// arguments and always exits 0; every failure just moves on to the next option.
//
// No C or C++ runtime is linked: the loader calls `start` directly, and the executable
// imports KERNEL32 alone. Nothing runs before `start` (there are no static constructors, no
// atexit handlers and no TLS callbacks), and nothing after ExitProcess.
#include "launcher.h"
// For __stosb and __movsb, which both compilers provide.
#include <intrin.h>

namespace {

// The whole run; returning from it at any point ends the run.
void openApp() {
  using namespace brindlemoor;

  // A profile path longer than Windows takes leaves no browser a command line it could start
  // with, so only the default browser is left.
  if (const std::optional<Text> profileDir = profilePath(envValue(L"LocalAppData"))) {
    // Dropped on purpose: a browser creates its profile itself if it has to.
    static_cast<void>(makeDirs(*profileDir));

    for (const Text& exe : candidates()) {
      if (pathExists(exe) && startHidden(exe, browserArgs(exe, *profileDir))) return;
    }
  }

  const std::optional<Text> host =
      searchExecutable(shellHostProgram, envValue(L"PATH"), envValue(L"PATHEXT"),
                       !envExists(L"NoDefaultCurrentDirectoryInExePath"));
  // Whether the default browser opened is not ours to know or report.
  if (host) static_cast<void>(startHidden(*host, fallbackArgs()));
}

}  // namespace

// ExitProcess rather than a return: a return would end only this thread, and the process
// would live on while the system's own threads in it (a loader worker, say) did.
extern "C" [[noreturn]] void start() {
  openApp();
  ExitProcess(0);
}

// ---------------------------------------------------------------------------
// What the compiler may call without being asked
//
// A compiler may turn the zeroing or copying of a structure into a call to memset or
// memcpy whenever it judges that smaller, and with no C runtime these are the only
// definitions there are. GCC emits no such call for this code at any optimisation level,
// yet both stay in the image, called by nothing: the linker keeps these two whether or not
// anything refers to them. MSVC does zero a structure such as STARTUPINFOEXW with memset
// when it sees fit.
//
// The rule for their bodies: nothing a compiler could lower back into a call of the very
// function it is compiling. A loop is not safe (GCC and clang recognise it as memset), nor
// is the __stosb intrinsic under clang, which lowers it to a call of memset: the function
// then jumps to itself for ever. So where the compiler takes GNU inline assembly (GCC,
// clang and clang-cl) the body is the one string instruction itself, which no optimiser
// looks into; MSVC's own compiler has no inline assembly on x64, and expands its __stosb
// and __movsb intrinsics in place. tests/checks/check-startup.cmake proves it on every
// build: neither body holds a relocation to memset or memcpy.
//
// The other hook a compiler may call, the stack probe (___chkstk_ms for GCC, __chkstk for
// MSVC) that a frame of more than a page needs, is avoided instead: every text lives on the
// heap and no frame comes near a page, and should one ever grow that large, the link fails
// for want of the probe rather than the program misbehaving.

// MSVC must be told that these two are functions here, not intrinsics; clang-cl needs no
// telling, and clang-cl 14 refuses the pragma under /WX as unknown.
#if defined(_MSC_VER) && !defined(__clang__)
#pragma function(memset, memcpy)
#endif

extern "C" void* memset(void* destination, int value, std::size_t count) {
#if defined(__aarch64__) || defined(_M_ARM64)
  // ARM64 has no string instruction: a plain loop, which clang does not turn into a call of
  // the function it is in.
  auto* at = static_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<unsigned char>(value);
#elif defined(__GNUC__) || defined(__clang__)
  void* at = destination;
  __asm__ volatile("rep stosb" : "+D"(at), "+c"(count) : "a"(value) : "memory");
#else
  __stosb(static_cast<unsigned char*>(destination), static_cast<unsigned char>(value), count);
#endif
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, std::size_t count) {
#if defined(__aarch64__) || defined(_M_ARM64)
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
#elif defined(__GNUC__) || defined(__clang__)
  void* at = destination;
  __asm__ volatile("rep movsb" : "+D"(at), "+S"(source), "+c"(count) : : "memory");
#else
  __movsb(static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source),
          count);
#endif
  return destination;
}
