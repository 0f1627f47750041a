// Brindlemoor: opens the web application in an app window of Edge or Chrome with a profile
// of its own, or in the default browser when neither starts. It shows nothing, reads no
// arguments and always exits 0; every failure just moves on to the next option.
#include "launcher.h"

int main() {
  using namespace brindlemoor;

  const std::wstring profileDir = profilePath(envValue(L"LocalAppData"));
  // Dropped on purpose: a browser creates its profile itself if it has to.
  static_cast<void>(makeDirs(profileDir));

  for (const std::wstring& exe : candidates()) {
    if (pathExists(exe) && startHidden(exe, browserArgs(exe, profileDir))) return 0;
  }

  const std::optional<std::wstring> host =
      searchExecutable(std::wstring(shellHostProgram), envValue(L"PATH"), envValue(L"PATHEXT"),
                       !envExists(L"NoDefaultCurrentDirectoryInExePath"));
  // Whether the default browser opened is not ours to know or report.
  if (host) static_cast<void>(startHidden(*host, fallbackArgs()));
  return 0;
}
