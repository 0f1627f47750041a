#!/usr/bin/env python3
"""A mutant run: each deliberate fault below is put into a scratch copy of main.cpp or
launcher.h, the launcher (and launcher_test, which tests launcher.h itself) is built from
that copy, and the fast tests run against it under Wine with a time limit. The test rig
and the stand-in browser are built once from the pristine sources and never see a fault.

    python3 tests/mutants.py [NAME...]      (all faults, or only those named)

It prints, per fault, killed (and by which test) or survived, and ends with the score over
the faults that are not equivalent; an equivalent one is listed with why it behaves as the
real code does. Needs what scripts/test needs; takes about half a minute a fault."""

import os
import re
import shutil
import subprocess
import sys
import threading

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(SOURCE_DIR, "build", "mutants")
FAST_TESTS = ("launcher_test", "end_to_end_test", "image_test")
TIME_LIMIT = 180  # seconds a test may take before the fault counts as killed by a hang

# name, file, text to find (exactly once), its replacement, and why the fault changes
# nothing a user could see (None when it does).
FAULTS = [
    # main: the control flow
    ("main: fallback after a started browser", "main.cpp",
     "browserArgs(exe, profileDir))) return 0;", "browserArgs(exe, profileDir))) break;", None),
    ("main: an empty NoDefaultCurrentDirectoryInExePath read as unset", "main.cpp",
     "!envExists(L\"NoDefaultCurrentDirectoryInExePath\")",
     "envValue(L\"NoDefaultCurrentDirectoryInExePath\").empty()", None),
    ("main: the working directory always searched", "main.cpp",
     "!envExists(L\"NoDefaultCurrentDirectoryInExePath\")", "true", None),
    ("main: no profile directory", "main.cpp",
     "static_cast<void>(makeDirs(profileDir));", "", None),
    ("main: profile below AppData", "main.cpp",
     "profilePath(envValue(L\"LocalAppData\"))", "profilePath(envValue(L\"AppData\"))", None),
    ("main: no fallback", "main.cpp",
     "if (host) static_cast<void>(startHidden(*host, fallbackArgs()));", "", None),
    ("main: exit status 1 after the fallback", "main.cpp",
     "fallbackArgs()));\n  return 0;", "fallbackArgs()));\n  return 1;", None),
    ("main: status query skipped", "main.cpp",
     "if (pathExists(exe) && startHidden(", "if (startHidden(",
     "a start of a file that is not there fails as the query would, and the next candidate "
     "is tried the same way"),
    # environment
    ("envValue: n <= size", "launcher.h", "if (n < size) {  // fits", "if (n <= size) {  // fits",
     "GetEnvironmentVariableW never returns exactly the buffer's size: a value that fits "
     "returns its length, less than the size; one that does not, the size it needs with "
     "its terminator, more than the size"),
    ("envValue: the last character dropped", "launcher.h",
     "      value.resize(n);\n      return value;", "      value.resize(n ? n - 1 : 0);\n"
     "      return value;", None),
    ("envExists: an empty variable reads as absent", "launcher.h",
     "return n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;", "return n != 0;", None),
    # paths
    ("isSeparator: forward slash not a separator", "launcher.h",
     "return c == L'\\\\' || c == L'/';", "return c == L'\\\\';", None),
    ("volumeLength: no drive volume", "launcher.h",
     "isAsciiLetter(p[0])) return 2;", "isAsciiLetter(p[0])) return 0;", None),
    ("uncVolumeEnd: the share left out", "launcher.h",
     "return elementEnd(p, host + 1);", "return host;", None),
    ("isAbsolute: drive-relative taken as absolute", "launcher.h",
     "return p.size() > volume && isSeparator(p[volume]);", "return true;", None),
    ("cleanPath: .. climbs above the root", "launcher.h",
     "if (rooted) continue;  // \"..\" at a root stays at the root", "", None),
    ("cleanPath: . kept", "launcher.h", "if (element == L\".\") continue;", "", None),
    ("joinPath: empty elements kept", "launcher.h",
     "    if (element.empty()) continue;\n    if (!joined.empty())",
     "    if (!joined.empty())", None),
    # the browsers and the argument lists
    ("candidates: ProgramFiles before ProgramFiles(x86)", "launcher.h",
     "{L\"ProgramFiles(x86)\", L\"ProgramFiles\", L\"LocalAppData\"}",
     "{L\"ProgramFiles\", L\"ProgramFiles(x86)\", L\"LocalAppData\"}", None),
    ("candidates: Chrome before Edge", "launcher.h",
     "    list.push_back(joinPath({value, L\"Microsoft\", L\"Edge\", L\"Application\", "
     "L\"msedge.exe\"}));\n"
     "    list.push_back(joinPath({value, L\"Google\", L\"Chrome\", L\"Application\", "
     "L\"chrome.exe\"}));",
     "    list.push_back(joinPath({value, L\"Google\", L\"Chrome\", L\"Application\", "
     "L\"chrome.exe\"}));\n"
     "    list.push_back(joinPath({value, L\"Microsoft\", L\"Edge\", L\"Application\", "
     "L\"msedge.exe\"}));", None),
    ("candidates: an empty root ends the list", "launcher.h",
     "if (value.empty()) continue;", "if (value.empty()) break;", None),
    ("profilePath: folders swapped", "launcher.h",
     "joinPath({localAppData, productFolder, profileFolder})",
     "joinPath({localAppData, profileFolder, productFolder})", None),
    ("browserArgs: no --no-default-browser-check", "launcher.h",
     "          L\"--no-first-run\",\n          L\"--no-default-browser-check\"};",
     "          L\"--no-first-run\"};", None),
    ("window size 1200 by 800", "launcher.h", "L\"--window-size=1200,860\"",
     "L\"--window-size=1200,800\"", None),
    ("fallbackArgs: no handler entry", "launcher.h",
     "return {std::wstring(shellHostProgram), std::wstring(shellHandlerEntry), "
     "std::wstring(appURL)};",
     "return {std::wstring(shellHostProgram), std::wstring(appURL)};", None),
    # command lines
    ("appendArg: a tab not quoted", "launcher.h",
     "arg.empty() || arg.find_first_of(L\" \\t\")", "arg.empty() || arg.find_first_of(L\" \")",
     None),
    ("appendArg: an empty argument dropped", "launcher.h",
     "const bool quote = arg.empty() || ", "const bool quote = ", None),
    ("appendArg: 2n backslashes before a quote", "launcher.h",
     "c == L'\"' ? 2 * backslashes + 1 : backslashes", "c == L'\"' ? 2 * backslashes : backslashes",
     None),
    ("appendArg: backslashes before the closing quote not doubled", "launcher.h",
     "line.append(quote ? 2 * backslashes : backslashes, L'\\\\');",
     "line.append(backslashes, L'\\\\');", None),
    ("appendProgram: a tab not quoted", "launcher.h",
     "program.empty() || program.find_first_of(L\" \\t\")",
     "program.empty() || program.find_first_of(L\" \")",
     "no file name can hold a tab, so no program path has one"),
    ("commandLine: arguments joined by a tab", "launcher.h", "    line += L' ';",
     "    line += L'\\t';", None),
    # the file system
    ("fileInfo: directories cannot be opened", "launcher.h",
     "OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};",
     "OPEN_EXISTING, 0, nullptr)};", None),
    ("sameFile: the volume alone", "launcher.h",
     "return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;",
     "return a.volume == b.volume;", None),
    ("extendedPath: no \\\\?\\ prefix", "launcher.h", "  return L\"\\\\\\\\?\\\\\" + full;\n}",
     "  return full;\n}", None),
    ("extendedPath: UNC without UNC\\", "launcher.h",
     "return L\"\\\\\\\\?\\\\UNC\\\\\" + full.substr(2);", "return L\"\\\\\\\\?\\\\\" + full;",
     None),
    ("createDirectory: a file in the way counts as made", "launcher.h",
     "return info && isDirectory(*info) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;",
     "return info ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;", None),
    ("makeDirs: climbing stops at any error", "launcher.h",
     "if (error != ERROR_PATH_NOT_FOUND) return false;",
     "if (error != ERROR_PATH_NOT_FOUND) break;", None),
    # the executable search
    ("exeExtensions: no .exe by default", "launcher.h",
     "{L\".com\", L\".exe\", L\".bat\", L\".cmd\"}", "{L\".com\", L\".bat\", L\".cmd\"}", None),
    ("exeExtensions: no leading dot added", "launcher.h",
     "entry[0] == L'.' ? std::wstring(entry) : L\".\" + std::wstring(entry)",
     "std::wstring(entry)", None),
    ("pathDirectories: quotes kept", "launcher.h", "      quoted = !quoted;",
     "      entry += path[i];", None),
    ("hasExtension: case matters", "launcher.h",
     "if (equalsIgnoringCase(file.substr(dot), ext)) return true;",
     "if (file.substr(dot) == ext) return true;", None),
    ("findExecutable: a directory matches", "launcher.h",
     "if (!info || isDirectory(*info)) return std::nullopt;", "if (!info) return std::nullopt;",
     None),
    ("searchExecutable: relative PATH entry run", "launcher.h",
     "    if (!isAbsolute(dir)) return std::nullopt;\n", "", None),
    ("searchExecutable: planted file not refused", "launcher.h",
     "    if (here && !sameFile(here->info, match->info)) return std::nullopt;\n", "", None),
    # the process start
    ("inheritOnly: only the first handle listed", "launcher.h",
     "count * sizeof(HANDLE)", "(count - 1) * sizeof(HANDLE)", None),
    ("openNul: handles not inheritable", "launcher.h",
     "SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};",
     "SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, FALSE};", None),
    ("startHidden: shown, not hidden", "launcher.h", "wShowWindow = SW_HIDE;",
     "wShowWindow = SW_SHOWNORMAL;", None),
    ("startHidden: no standard handles", "launcher.h",
     "dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;",
     "dwFlags = STARTF_USESHOWWINDOW;", None),
    ("startHidden: no CREATE_UNICODE_ENVIRONMENT", "launcher.h",
     "CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT",
     "EXTENDED_STARTUPINFO_PRESENT",
     "the launcher passes no environment block of its own (the child inherits it), and the "
     "flag only says how such a block is encoded"),
]


def run(args, **kwargs):
    # What a failing test prints may hold any UTF-16 it was given, unpaired surrogates too.
    return subprocess.run(args, capture_output=True, text=True, encoding="utf-8",
                          errors="replace", check=False, **kwargs)


def configure(source, build):
    toolchain = os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake")
    done = run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DBUILD_TESTING=ON"])
    if done.returncode:
        sys.exit("configuring %s failed:\n%s%s" % (build, done.stdout, done.stderr))


def build(folder, *targets):
    return run(["cmake", "--build", folder, "--target", *targets])


def fast_tests(bin_dir):
    """{test: (passed, the failing test names or "time limit")} for the fast tests, run
    side by side in one Wine prefix of their own."""
    results = {}

    def one(name):
        try:
            done = run([os.path.join(SOURCE_DIR, "scripts", "wine-run"),
                        os.path.join(WORK, "wine-prefix"), os.path.join(bin_dir, name + ".exe")],
                       timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            results[name] = (False, "the time limit")
            return
        failed = sorted(set(re.findall(r"^\[  FAILED  \] (\S+?)(?: \(|$)", done.stdout, re.M)))
        results[name] = (done.returncode == 0, ", ".join(failed) or "exit %d" % done.returncode)

    threads = [threading.Thread(target=one, args=(name,)) for name in FAST_TESTS]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for name in FAST_TESTS:
        # A test that could not be run or read is no verdict at all.
        results.setdefault(name, (False, "no result: the run itself failed"))
    return results


def main(argv):
    wanted = argv[1:]
    faults = [f for f in FAULTS if not wanted or f[0] in wanted]
    base = os.path.join(WORK, "base")
    scratch_source = os.path.join(WORK, "source")
    scratch = os.path.join(WORK, "scratch")
    bin_dir = os.path.join(WORK, "bin")
    os.makedirs(WORK, exist_ok=True)
    # The rig, the stand-in and the image test, from the pristine sources.
    configure(SOURCE_DIR, base)
    done = build(base, "standin", "end_to_end_test", "image_test", "Brindlemoor")
    if done.returncode:
        sys.exit("building the rig failed:\n" + done.stdout)
    # A copy of the tree that the faults go into.
    shutil.rmtree(scratch_source, ignore_errors=True)
    files = run(["git", "ls-files"], cwd=SOURCE_DIR).stdout.split("\n")
    for name in filter(None, files):
        target = os.path.join(scratch_source, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE_DIR, name), target)
    configure(scratch_source, scratch)
    pristine = {}
    for name in ("main.cpp", "launcher.h"):
        with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as f:
            pristine[name] = f.read()

    killed = survived = 0
    for name, file, find, replace, equivalent in faults:
        text = pristine[file]
        if text.count(find) != 1:
            print("broken   %s: the text to change is found %d times" % (name, text.count(find)))
            survived += 1
            continue
        for other, content in pristine.items():
            with open(os.path.join(scratch_source, other), "w", encoding="utf-8") as f:
                f.write(text.replace(find, replace) if other == file else content)
        done = build(scratch, "Brindlemoor", "launcher_test")
        if done.returncode:
            # A fault that does not compile tests nothing: the table is wrong.
            print("broken   %s: it does not compile" % name, flush=True)
            survived += 1
            continue
        shutil.rmtree(bin_dir, ignore_errors=True)
        os.makedirs(bin_dir)
        for exe in ("standin", "end_to_end_test", "image_test"):
            shutil.copy2(os.path.join(base, "bin", exe + ".exe"), bin_dir)
        for exe in ("Brindlemoor", "launcher_test"):
            shutil.copy2(os.path.join(scratch, "bin", exe + ".exe"), bin_dir)
        results = fast_tests(bin_dir)
        caught = ["%s (%s)" % (test, why) for test, (ok, why) in results.items() if not ok]
        verdict, by = ("killed", "; ".join(caught)) if caught else ("survived", "")
        if equivalent:
            print("%-8s %s [equivalent: %s]%s" % (verdict, name, equivalent,
                                                 " by " + by if by else ""), flush=True)
            continue
        if verdict == "killed":
            killed += 1
        else:
            survived += 1
        print("%-8s %s%s" % (verdict, name, " by " + by if by else ""), flush=True)
    for other, content in pristine.items():
        with open(os.path.join(scratch_source, other), "w", encoding="utf-8") as f:
            f.write(content)
    total = killed + survived
    equivalents = sum(1 for f in faults if f[4])
    print("score: %d of %d faults killed by the fast tests (%d equivalent ones apart)" % (
        killed, total, equivalents))
    return 0 if survived == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
