// The physical limit of "start the browser": no C runtime at all, an entry point of its own,
// KERNEL32 alone imported, one CreateProcessW with the target and command line taken from
// the environment (BENCH_TARGET, BENCH_LINE), and ExitProcess.
#include <windows.h>

extern "C" void bareStart() {
  // Small enough that the frame needs no stack probe, which lives in the runtime.
  wchar_t target[MAX_PATH];
  wchar_t line[1024];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  UINT status = 1;
  // A result of 0 (unset) or of at least the buffer's size (too long) is a failure.
  if (GetEnvironmentVariableW(L"BENCH_TARGET", target, MAX_PATH) - 1 < MAX_PATH - 1 &&
      GetEnvironmentVariableW(L"BENCH_LINE", line, 1024) - 1 < 1024 - 1 &&
      CreateProcessW(target, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &started)) {
    static_cast<void>(CloseHandle(started.hThread));
    static_cast<void>(CloseHandle(started.hProcess));
    status = 0;
  }
  ExitProcess(status);
}
