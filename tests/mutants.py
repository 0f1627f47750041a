#!/usr/bin/env python3
"""A mutant run: each deliberate fault below is put into a scratch copy of main.cpp,
launcher.h or a building block in launcher/, the launcher (and launcher_test, which tests
the blocks themselves) is built from that copy, and the fast tests run against it under
Wine with a time limit. The test rig and the stand-in browser are built once from the
pristine sources and never see a fault.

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
    (
        "main: fallback after a started browser",
        "main.cpp",
        "browserArgs(exe, *profileDir))) return;",
        "browserArgs(exe, *profileDir))) break;",
        None,
    ),
    (
        "main: an empty NoDefaultCurrentDirectoryInExePath read as unset",
        "main.cpp",
        '!envExists(L"NoDefaultCurrentDirectoryInExePath")',
        'envValue(L"NoDefaultCurrentDirectoryInExePath").empty()',
        None,
    ),
    (
        "main: the working directory always searched",
        "main.cpp",
        '!envExists(L"NoDefaultCurrentDirectoryInExePath")',
        "true",
        None,
    ),
    (
        "main: no profile directory",
        "main.cpp",
        "static_cast<void>(makeDirs(*profileDir));",
        "",
        None,
    ),
    (
        "main: profile below AppData",
        "main.cpp",
        'profilePath(envValue(L"LocalAppData"))',
        'profilePath(envValue(L"AppData"))',
        None,
    ),
    (
        "main: browsers tried only when the profile path does not fit",
        "main.cpp",
        'profilePath(envValue(L"LocalAppData"))) {',
        'profilePath(envValue(L"LocalAppData")); !profileDir) {',
        None,
    ),
    (
        "main: no fallback",
        "main.cpp",
        "if (host) static_cast<void>(startHidden(*host, fallbackArgs()));",
        "",
        None,
    ),
    ("main: exit status 1", "main.cpp", "ExitProcess(0);", "ExitProcess(1);", None),
    (
        "main: status query skipped",
        "main.cpp",
        "if (pathExists(exe) && startHidden(",
        "if (startHidden(",
        "a start of a file that is not there fails as the query would, and the next candidate "
        "is tried the same way",
    ),
    # text
    (
        "Text: the moved-from text keeps its length",
        "launcher/text.h",
        "        length(std::exchange(other.length, 0)),\n",
        "        length(other.length),\n",
        None,
    ),
    (
        "Text::append: one character more than fits",
        "launcher/text.h",
        "if (more.size() > maxText - length || buffer(length + more.size()) == nullptr)",
        "if (more.size() > maxText + 1 - length || buffer(length + more.size()) == nullptr)",
        "the text then stays as it is all the same: the buffer has no room beyond maxText, "
        "and asking for it fails",
    ),
    (
        "Text::append: no NUL after the text",
        "launcher/text.h",
        "    for (const wchar_t c : more) chars[length++] = c;\n    chars[length] = L'\\0';",
        "    for (const wchar_t c : more) chars[length++] = c;",
        None,
    ),
    (
        "Text::append: a run of one",
        "launcher/text.h",
        "for (; count > 0; --count) chars[length++] = c;",
        "chars[length++] = c;",
        None,
    ),
    (
        "Text::truncate: no NUL after the shorter text",
        "launcher/text.h",
        "    length = size;\n    chars[length] = L'\\0';\n  }",
        "    length = size;\n  }",
        None,
    ),
    (
        "Text::take: a size beyond the buffer taken",
        "launcher/text.h",
        "const bool fits = size < capacity;",
        "const bool fits = true;",
        None,
    ),
    (
        "Text::buffer: growth keeps nothing of what was there",
        "launcher/text.h",
        "chars ? Heap::reallocate(chars.get(), bytes)",
        "chars ? Heap::allocate(bytes)",
        None,
    ),
    (
        "Text::buffer: a size at its capacity taken as fitting, the NUL past the block",
        "launcher/text.h",
        "if (size < capacity) return chars.get();",
        "if (size <= capacity) return chars.get();",
        None,
    ),
    (
        "Text::buffer: the new block taken before its null check",
        "launcher/text.h",
        "    if (memory == nullptr) return nullptr;  // what there was is still ours, and unchanged\n"
        "    static_cast<void>(chars.release());\n"
        "    chars.reset(static_cast<wchar_t*>(memory));\n",
        "    static_cast<void>(chars.release());\n"
        "    chars.reset(static_cast<wchar_t*>(memory));\n"
        "    if (memory == nullptr) return nullptr;\n",
        None,
    ),
    (
        "Text::buffer: no room beyond the first block",
        "launcher/text.h",
        "    if (grown < size + 1) grown = size + 1;\n",
        "",
        None,
    ),
    (
        "fillFrom: a longer answer not asked for again",
        "launcher/text.h",
        "    room = n - 1;\n",
        "    return false;\n",
        None,
    ),
    (
        "textOf: a text too long copied in part",
        "launcher/text.h",
        "  if (!copy.append(text)) return std::nullopt;\n  return copy;",
        "  static_cast<void>(copy.append(text));\n  return copy;",
        None,
    ),
    (
        "sameText: only the sizes compared",
        "launcher/text.h",
        "    if (a[i] != b[i]) return false;\n",
        "",
        None,
    ),
    (
        "findFrom: PATHEXT split on commas",
        "launcher/search.h",
        "const std::size_t end = findFrom(list, L';', at);",
        "const std::size_t end = findFrom(list, L',', at);",
        None,
    ),
    # environment
    (
        "fillFrom: the last character dropped",
        "launcher/text.h",
        "if (n <= room) return text.take(n);",
        "if (n <= room) return text.take(n > 0 ? n - 1 : 0);",
        None,
    ),
    (
        "envValue: the variable's name not the one asked for",
        "launcher/text.h",
        "return GetEnvironmentVariableW(name, buffer, size);",
        'return GetEnvironmentVariableW(L"LocalAppData", buffer, size);',
        None,
    ),
    (
        "envExists: an empty variable reads as absent",
        "launcher/text.h",
        "return n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;",
        "return n != 0;",
        None,
    ),
    # paths
    (
        "isSeparator: forward slash not a separator",
        "launcher/paths.h",
        "return c == L'\\\\' || c == L'/';",
        "return c == L'\\\\';",
        None,
    ),
    (
        "volumeLength: no drive volume",
        "launcher/paths.h",
        "isAsciiLetter(p[0])) return 2;",
        "isAsciiLetter(p[0])) return 0;",
        None,
    ),
    (
        "uncVolumeEnd: the share left out",
        "launcher/paths.h",
        "return elementEnd(p, share);",
        "return host;",
        None,
    ),
    (
        "uncVolumeEnd: the separators after the host not read as the volume's",
        "launcher/paths.h",
        "while (share < p.size() && isSeparator(p[share])) ++share;",
        "",
        None,
    ),
    (
        "isAbsolute: drive-relative taken as absolute",
        "launcher/paths.h",
        "return p.size() > volume && isSeparator(p[volume]);",
        "return true;",
        None,
    ),
    (
        "cleanPath: forward slashes kept in the volume",
        "launcher/paths.h",
        "    if (out[i] == L'/') out[i] = L'\\\\';\n",
        "",
        None,
    ),
    (
        "cleanPath: .. climbs above the root",
        "launcher/paths.h",
        'if (rooted) continue;  // ".." at a root stays at the root',
        "",
        None,
    ),
    ("cleanPath: . kept", "launcher/paths.h", 'if (sameText(element, L"."sv)) continue;', "", None),
    (
        "cleanPath: .. leaves its separator behind",
        "launcher/paths.h",
        "if (end > base) --end;  // the separator before the removed element",
        "",
        None,
    ),
    (
        "cleanPath: nothing for an empty result",
        "launcher/paths.h",
        "if (end == 0) out[end++] = L'.';",
        "",
        None,
    ),
    (
        "joinPath: empty elements kept",
        "launcher/paths.h",
        "    if (element.empty()) continue;\n",
        "",
        None,
    ),
    (
        "joinPath: a path too long taken in part",
        "launcher/paths.h",
        "    if (!joined.append(element)) return std::nullopt;",
        "    static_cast<void>(joined.append(element));",
        None,
    ),
    # the browsers and the argument lists
    (
        "candidates: ProgramFiles before ProgramFiles(x86)",
        "launcher.h",
        '{L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}',
        '{L"ProgramFiles", L"ProgramFiles(x86)", L"LocalAppData"}',
        None,
    ),
    (
        "candidates: no Chrome",
        "launcher.h",
        'L"Edge"sv, L"Application"sv, L"msedge.exe"sv}));\n    addCandidate(list,\n'
        '                 joinPath({value, L"Google"sv, L"Chrome"sv, L"Application"sv, '
        'L"chrome.exe"sv}));',
        'L"Edge"sv, L"Application"sv, L"msedge.exe"sv}));',
        None,
    ),
    (
        "candidates: Chrome's place taken by Edge's",
        "launcher.h",
        '{value, L"Google"sv, L"Chrome"sv, L"Application"sv, L"chrome.exe"sv}',
        '{value, L"Microsoft"sv, L"Edge"sv, L"Application"sv, L"msedge.exe"sv}',
        None,
    ),
    (
        "candidates: an empty root ends the list",
        "launcher.h",
        "if (value.empty()) continue;",
        "if (value.empty()) break;",
        None,
    ),
    (
        "addCandidate: the sixth place lost",
        "launcher.h",
        "if (path && list.count < list.paths.size())",
        "if (path && list.count + 1 < list.paths.size())",
        None,
    ),
    (
        "profilePath: folders swapped",
        "launcher.h",
        "joinPath({localAppData, productFolder, profileFolder})",
        "joinPath({localAppData, profileFolder, productFolder})",
        None,
    ),
    (
        "browserArgs: no --no-default-browser-check",
        "launcher.h",
        '{L"--no-first-run"sv},\n           {L"--no-default-browser-check"sv}}};',
        '{L"--no-first-run"sv}}};',
        None,
    ),
    (
        "browserArgs: the profile without its switch",
        "launcher.h",
        '{L"--user-data-dir="sv, profileDir}',
        "{profileDir}",
        None,
    ),
    (
        "window size 1200 by 800",
        "launcher.h",
        'L"--window-size=1200,860"',
        'L"--window-size=1200,800"',
        None,
    ),
    (
        "fallbackArgs: no handler entry",
        "launcher.h",
        "return {{{shellHostProgram}, {shellHandlerEntry}, {appURL}}};",
        "return {{{shellHostProgram}, {appURL}}};",
        None,
    ),
    # command lines
    (
        "hasBlank: a tab is no blank",
        "launcher/command_line.h",
        "if (c == L' ' || c == L'\\t') return true;",
        "if (c == L' ') return true;",
        None,
    ),
    (
        "needsQuotes: an empty argument dropped",
        "launcher/command_line.h",
        "return (arg.head.empty() && arg.tail.empty()) || hasBlank(arg.head)",
        "return hasBlank(arg.head)",
        None,
    ),
    (
        "needsQuotes: a blank in the tail alone not quoted",
        "launcher/command_line.h",
        "return (arg.head.empty() && arg.tail.empty()) || hasBlank(arg.head) || hasBlank(arg.tail);",
        "return (arg.head.empty() && arg.tail.empty()) || hasBlank(arg.head);",
        None,
    ),
    (
        "appendArg: 2n backslashes before a quote",
        "launcher/command_line.h",
        "c == L'\"' ? 2 * backslashes + 1 : backslashes",
        "c == L'\"' ? 2 * backslashes : backslashes",
        None,
    ),
    (
        "appendArg: backslashes before the closing quote not doubled",
        "launcher/command_line.h",
        "if (!line.append(L'\\\\', quote ? 2 * backslashes : backslashes)) return false;",
        "if (!line.append(L'\\\\', backslashes)) return false;",
        None,
    ),
    (
        "appendArg: the head's trailing backslashes forgotten at the tail",
        "launcher/command_line.h",
        "for (const std::wstring_view part : {arg.head, arg.tail}) {\n",
        "for (const std::wstring_view part : {arg.head, arg.tail}) {\n    backslashes = 0;\n",
        None,
    ),
    (
        "appendProgram: the tail left out",
        "launcher/command_line.h",
        "if (!line.append(program.head) || !line.append(program.tail)) return false;",
        "if (!line.append(program.head)) return false;",
        None,
    ),
    (
        "commandLine: arguments joined by a tab",
        "launcher/command_line.h",
        "if (!line.append(L' ') || !appendArg(line, args[i]))",
        "if (!line.append(L'\\t') || !appendArg(line, args[i]))",
        None,
    ),
    # the file system
    (
        "fileInfo: directories cannot be opened",
        "launcher/paths.h",
        "OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};",
        "OPEN_EXISTING, 0, nullptr)};",
        None,
    ),
    (
        "targetAttributes: what is not there is a file",
        "launcher/paths.h",
        "if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;",
        "if (attributes == INVALID_FILE_ATTRIBUTES) return DWORD{0};",
        None,
    ),
    (
        "sameFile: the volume alone",
        "launcher/paths.h",
        "return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;",
        "return a.volume == b.volume;",
        None,
    ),
    (
        "extendedPath: no \\\\?\\ prefix",
        "launcher/paths.h",
        ': L"\\\\\\\\?\\\\"sv;',
        ': L""sv;',
        None,
    ),
    (
        "extendedPath: UNC without UNC\\",
        "launcher/paths.h",
        'unc ? L"\\\\\\\\?\\\\UNC\\\\"sv',
        'unc ? L"\\\\\\\\?\\\\"sv',
        None,
    ),
    (
        "extendedPath: a UNC path keeps its leading separators",
        "launcher/paths.h",
        "slice(full, unc ? 2 : 0, full.size())",
        "slice(full, 0, full.size())",
        None,
    ),
    (
        "createDirectory: a file in the way counts as made",
        "launcher/paths.h",
        "return pathKind(path) == PathKind::folder ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;",
        "return pathKind(path) != PathKind::nothing ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;",
        None,
    ),
    (
        "createDirectory: the path cut short",
        "launcher/paths.h",
        "if (!scratch.append(slice(full, 0, end)))",
        "if (!scratch.append(slice(full, 0, end - 1)))",
        None,
    ),
    (
        "makeDirs: the whole path asked for at every level",
        "launcher/paths.h",
        "    if (createDirectory(part, full, end) != ERROR_SUCCESS) return false;",
        "    if (createDirectory(part, full, full.size()) != ERROR_SUCCESS) return false;",
        None,
    ),
    (
        "makeDirs: climbing stops at any error",
        "launcher/paths.h",
        "if (error != ERROR_PATH_NOT_FOUND) return false;",
        "if (error != ERROR_PATH_NOT_FOUND) break;",
        None,
    ),
    # the executable search
    (
        "exeExtensions: no .exe by default",
        "launcher/search.h",
        'L".com;.exe;.bat;.cmd"sv',
        'L".com;.bat;.cmd"sv',
        None,
    ),
    (
        "extensionName: the leading dot kept",
        "launcher/search.h",
        "return entry[0] == L'.' ? slice(entry, 1, entry.size()) : entry;",
        "return entry;",
        None,
    ),
    (
        "exeExtensions: a PATHEXT of separators only taken as it is",
        "launcher/search.h",
        'return nextEntry(pathext, at, entry) ? pathext : L".com;.exe;.bat;.cmd"sv;',
        "return nextEntry(pathext, at, entry) || !pathext.empty() ? pathext : "
        'L".com;.exe;.bat;.cmd"sv;',
        None,
    ),
    (
        "nextDirectory: quotes kept",
        "launcher/search.h",
        "        quoted = !quoted;",
        "        fits = fits && dir.append(path[at]);",
        None,
    ),
    (
        "nextDirectory: an empty entry read as a directory",
        "launcher/search.h",
        "if (fits && !dir.empty()) return true;",
        "if (fits) return true;",
        None,
    ),
    (
        "hasExtension: case matters",
        "launcher/search.h",
        "if (equalsIgnoringCase(own, extensionName(entry))) return true;",
        "if (sameText(own, extensionName(entry))) return true;",
        None,
    ),
    (
        "hasExtension: a name's own extension never counts",
        "launcher/search.h",
        "if (dot == 0 || file[dot - 1] != L'.') return false;",
        "return false;",
        None,
    ),
    (
        "pathKind: a folder with more attributes than directory taken for a file",
        "launcher/paths.h",
        "return (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::file;",
        "return *attributes == FILE_ATTRIBUTE_DIRECTORY ? PathKind::folder : PathKind::file;",
        None,
    ),
    (
        "isProgram: a directory matches",
        "launcher/search.h",
        "return pathKind(path) == PathKind::file;",
        "return pathKind(path) != PathKind::nothing;",
        None,
    ),
    (
        "findExecutable: the bare name run without an extension",
        "launcher/search.h",
        "if (hasExtension(file, exts) && isProgram(file)) return file;",
        "if (isProgram(file)) return file;",
        None,
    ),
    (
        "findExecutable: the dot of a tried extension kept",
        "launcher/search.h",
        "    file.truncate(bare);\n",
        "    file.truncate(bare + 1);\n",
        None,
    ),
    (
        "searchExecutable: relative PATH entry run",
        "launcher/search.h",
        "    if (!isAbsolute(dir)) return std::nullopt;\n",
        "",
        None,
    ),
    (
        "searchExecutable: planted file not refused",
        "launcher/search.h",
        "    if (here && !sameFile(*here, *match)) return std::nullopt;\n",
        "",
        None,
    ),
    # the process start
    (
        "inheritedHandles: standard input left out of the list",
        "launcher/process.h",
        "for (const HANDLE h : {standard.input, standard.output, standard.error}) {",
        "for (const HANDLE h : {standard.output, standard.error}) {",
        None,
    ),
    (
        "handleBytes: one handle fewer than listed",
        "launcher/process.h",
        "return list.count * sizeof(HANDLE);",
        "return (list.count - 1) * sizeof(HANDLE);",
        None,
    ),
    (
        "handleBytes: the array's size, not the handles listed",
        "launcher/process.h",
        "return list.count * sizeof(HANDLE);",
        "return list.handles.size() * sizeof(HANDLE);",
        None,
    ),
    (
        "openNul: handles not inheritable",
        "launcher/process.h",
        "SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};",
        "SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, FALSE};",
        None,
    ),
    (
        "startHidden: shown, not hidden",
        "launcher/process.h",
        "wShowWindow = SW_HIDE;",
        "wShowWindow = SW_SHOWNORMAL;",
        None,
    ),
    (
        "startHidden: no standard handles",
        "launcher/process.h",
        "dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;",
        "dwFlags = STARTF_USESHOWWINDOW;",
        None,
    ),
    (
        "startHidden: no CREATE_UNICODE_ENVIRONMENT",
        "launcher/process.h",
        "CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT",
        "EXTENDED_STARTUPINFO_PRESENT",
        "the launcher passes no environment block of its own (the child inherits it), and the "
        "flag only says how such a block is encoded",
    ),
]


def run(args, **kwargs):
    # What a failing test prints may hold any UTF-16 it was given, unpaired surrogates too.
    return subprocess.run(
        args,
        capture_output=True,
        text=True,
        encoding="utf-8",
        errors="replace",
        check=False,
        **kwargs,
    )


def configure(source, build):
    toolchain = os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake")
    done = run(
        [
            "cmake",
            "-S",
            source,
            "-B",
            build,
            "-G",
            "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
            "-DBUILD_TESTING=ON",
        ]
    )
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
            done = run(
                [
                    os.path.join(SOURCE_DIR, "scripts", "wine-run"),
                    os.path.join(WORK, "wine-prefix"),
                    os.path.join(bin_dir, name + ".exe"),
                ],
                timeout=TIME_LIMIT,
            )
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
    for name in sorted({fault[1] for fault in FAULTS}):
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
            print(
                "%-8s %s [equivalent: %s]%s"
                % (verdict, name, equivalent, " by " + by if by else ""),
                flush=True,
            )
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
    print(
        "score: %d of %d faults killed by the fast tests (%d equivalent ones apart)"
        % (killed, total, equivalents)
    )
    return 0 if survived == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
