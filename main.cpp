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
// definitions there are. Each is a single string instruction. GCC emits no such call for
// this code at any optimisation level, yet both stay in the image, 19 bytes each, called by
// nothing: the linker keeps these two whether or not anything refers to them. MSVC does zero
// a structure such as STARTUPINFOEXW with memset when it sees fit.
//
// The other hook a compiler may call, the stack probe (___chkstk_ms for GCC, __chkstk for
// MSVC) that a frame of more than a page needs, is avoided instead: every text lives on the
// heap and no frame comes near a page, and should one ever grow that large, the link fails
// for want of the probe rather than the program misbehaving. GCC is also told not to turn
// loops of our own into such calls (the build's -fno-tree-loop-distribute-patterns), which
// could otherwise make one of these functions call itself.

#ifdef _MSC_VER
#pragma function(memset, memcpy)
#endif

extern "C" void* memset(void* destination, int value, std::size_t count) {
  __stosb(static_cast<unsigned char*>(destination), static_cast<unsigned char>(value), count);
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, std::size_t count) {
  __movsb(static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source),
          count);
  return destination;
}
