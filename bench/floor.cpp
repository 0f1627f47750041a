// The floor of the launch benchmark: a launcher that does nothing but start one program with
// a fixed command line, both taken from the environment (BENCH_TARGET, BENCH_LINE).
#include <windows.h>

int main() {
  wchar_t target[MAX_PATH];
  wchar_t line[4096];
  if (GetEnvironmentVariableW(L"BENCH_TARGET", target, MAX_PATH) == 0) return 1;
  if (GetEnvironmentVariableW(L"BENCH_LINE", line, 4096) == 0) return 1;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(target, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return 1;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}
