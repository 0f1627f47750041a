"""One command from a web application to its installers.

    scripts/make-launcher [options] URL
    scripts/make-launcher [options] --brand DIR
    scripts/make-launcher [options] --manifest FILE [--manifest-url URL]

With a URL the site is imported first (scripts/import-site) into OUT/brand, which is kept,
so that the same build can be repeated offline with --brand OUT/brand. The brand is then
configured and built in a folder of its own below build/brands/ (never build/cross, whose
tests expect the default brand), and NAME.exe, both Windows Installer packages, the ZIP and
SHA256SUMS are copied into OUT (default dist/), with, given --release-url, the Windows
Package Manager's manifests of the packages in OUT/winget. Each step prints one line with its time; a
failure names its step, gives that step's own message, exits 1 and leaves OUT as it was."""

import argparse
import contextlib
import hashlib
import json
import os
import platform
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
from . import hsm, release, replace, sign, signals, site, winget
from .epoch import source_epoch
from .options import (
    arches_of,
    build_key,
    input_problem,
    parse,
    release_of,
    signing_of,
    toolchain_problem,
)
from .files import os_reason
from .images import pillow_missing
from .manifest import read_manifest
from .names import arch_names, artefact_names, exe_name, package_names
from .settings import SETTINGS
from .text import cut, shown, visible
from .tools import ToolFailed
from .tools.cmake import cmake


class StepFailed(Exception):
    """A step that failed, and what it said."""

    def __init__(self, step: str, said: str):
        super().__init__(f"the {step} step failed: {said}")
        self.step = step
        self.said = said


def signed_with(signing: sign.Signing) -> str:
    """What the package step's line says the artefacts were signed with."""
    if signing.route == "pkcs12":
        return f"the PKCS#12 file {shown(signing.pkcs12)}"
    if signing.route == "pkcs11":
        return f"the key {shown(signing.pkcs11)}"
    return "the signing command"


# The cross toolchain of each architecture, on machines that are not Windows.
TOOLCHAINS = {
    "x64": os.path.join("cmake", "mingw-w64-x86_64.cmake"),
    "arm64": os.path.join("cmake", "clang-aarch64-mingw.cmake"),
}


def configure_args(args, build_dir, brand_dir, arch):
    # --fresh: a cache left by an earlier run must not lend this one a setting it did not give.
    settings = [
        "--fresh",
        "-S",
        SOURCE_DIR,
        "-B",
        build_dir,
        "-DBUILD_TESTING=OFF",
        "-DCMAKE_BUILD_TYPE=Release",
    ]
    if platform.system() != "Windows":
        toolchain = TOOLCHAINS[arch]
        settings += ["-G", "Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE_DIR, toolchain)]
    elif arch == "arm64":
        # Visual Studio's generators build for the platform -A names.
        settings += ["-A", "ARM64"]
    if brand_dir:
        settings += ["-C", os.path.join(os.path.abspath(brand_dir), "brand.cmake")]
    for setting in SETTINGS:
        value = getattr(args, setting.dest) if setting.option else None
        if value is None:
            continue
        if setting.is_path:
            value = os.path.abspath(value)
        elif setting.name == "BRINDLEMOOR_SIGN_COMMAND":
            value = sign.resolved_command(value, os.getcwd())
        # CMake takes one pair of single quotes off a -D value and trims its blanks; in a
        # pair of its own, every value arrives as it was given.
        settings.append(f"-D{setting.name}='{value}'")
    return settings


def brand_values(build_dir: str) -> dict:
    """The values the configuration made of the brand (brandName, brandShortVersion...)."""
    with open(os.path.join(build_dir, "generated", "brand", "brand.json"), encoding="utf-8") as f:
        return json.load(f)


def brand_value(build_dir: str, name: str) -> str:
    return str(brand_values(build_dir).get(name, ""))


def run_step(label: str, action) -> None:
    """Runs one step and prints its line with its time; a failing step raises."""
    started = time.monotonic()
    said = action()
    print_step(label, said, time.monotonic() - started)


def print_step(label: str, said: str, took: float) -> None:
    print(f"{label!s:<10} {took:5.1f} s  {visible(said)}", flush=True)


# Everything CMake, ninja and the tools print goes here, a step's message naming it.
LOG = "make-launcher.log"


def cmake_failure(step_name: str, said: str, log: str) -> StepFailed:
    """The part of CMake's output that is the step's own message: a configuration's refusal
    as the brand rules wrote it (CMake indents and wraps it), else what the failing tool
    said, without ninja's lines and the command lines; the rest is in the log."""
    refusal = re.search(r"CMake Error at [^\n]*:\n(.*?)(?:\nCall Stack|\n-- |\Z)", said, re.S)
    if refusal:
        message = " ".join(refusal.group(1).split())
    else:
        message = "\n".join(_own_lines(said)[-12:]) or "it said nothing"
    return StepFailed(step_name, f"{message}\n(all it printed is in {shown(log)})")


def _own_lines(said: str) -> list[str]:
    """A failed build's output without what ninja adds: its FAILED line and the command
    line after it, its progress lines and its own remarks."""
    lines, command = [], False
    for line in said.splitlines():
        if command:
            command = False
        elif line.startswith("FAILED: "):
            command = True
        elif (
            line.strip() and not line.startswith("ninja: ") and not re.match(r"\[\d+/\d+\] ", line)
        ):
            lines.append(line)
    errors = [i for i, line in enumerate(lines) if "Error" in line or "error:" in line]
    return lines[errors[0] : errors[0] + 12] if errors else lines


def logged_cmake(build_dir: str, *args: str, env: dict, lock: int) -> tuple[int, str]:
    """One CMake run, all it printed added to the build folder's log."""
    status, said = cmake(*args, env=env, lock=lock)
    try:
        with open(os.path.join(build_dir, LOG), "a", encoding="utf-8") as f:
            f.write(f"$ cmake {' '.join(args)}\n{said}\n")
    except OSError:
        pass  # the log is a help, never a reason to fail
    return status, said


def make(args: argparse.Namespace, out: replace.Work) -> list[str]:
    """The artefact lines of a whole run into `out`; a step that fails raises StepFailed."""
    brand_dir = args.brand
    if args.url:
        brand_dir = out.staged(release.BRAND)
        run_step("import", lambda: do_import(args, brand_dir))
    signing = signing_of(args)
    if signing.route == "pkcs11":
        run_step("token", lambda: look_at_token(signing))
    build_dir = build_folder(args)
    replace.make_folder(build_dir, "the build folder")
    busy = (
        f"the build folder {shown(build_dir)} is busy: another make-launcher run is building "
        f"the brand {shown(build_key(args))} there; let it end, or give another --name to "
        "build beside it"
    )
    with replace.locked(build_dir, busy, warn) as lock:
        clear_work_folders(build_dir)
        try:
            return build(args, out, build_dir, brand_dir, lock)
        finally:
            clear_work_folders(build_dir)


def look_at_token(signing: sign.Signing) -> str:
    try:
        return hsm.look(signing, dict(os.environ))
    except (hsm.SignFailed, ToolFailed) as failure:
        raise StepFailed("token", str(failure)) from None


def build_folder(args: argparse.Namespace) -> str:
    return os.path.join(SOURCE_DIR, "build", "brands", build_key(args))


def warn(text: str) -> None:
    print(visible("make-launcher: " + text), file=sys.stderr, flush=True)


def do_import(args: argparse.Namespace, target: str) -> str:
    lines, warnings, problem = site.import_site(
        args.url, target, args.ca_file, True, args.display_name or ""
    )
    for warning in warnings:
        print(visible("make-launcher: warning: " + warning), file=sys.stderr)
    if problem:
        raise StepFailed("import", problem)
    return f"{shown(args.url)} into {shown(os.path.join(args.out, release.BRAND))}"


def clear_work_folders(build_dir: str) -> None:
    """Removes the work folders that a killed configuration (brand-*), packaging
    (package-*) or signing (packaging/.signing-*) left in the build folder, which this run
    has locked."""
    with signals.held():
        for folder, pattern in (
            (build_dir, r"(brand|package)-[A-Za-z0-9_]+"),
            (os.path.join(build_dir, "packaging"), r"\.signing-[A-Za-z0-9_]+"),
        ):
            for entry in os.listdir(folder) if os.path.isdir(folder) else []:
                path = os.path.join(folder, entry)
                if re.fullmatch(pattern, entry) and replace.own_entry(path, True):
                    shutil.rmtree(path, ignore_errors=True)


def arch_folder(build_dir: str, arch: str) -> str:
    """Where one architecture builds: x64 in the brand's build folder, as it always has,
    each other one in a folder of that name inside it, under the same lock."""
    return build_dir if arch == "x64" else os.path.join(build_dir, arch)


def build(
    args: argparse.Namespace, out: replace.Work, build_dir: str, brand_dir: str | None, lock: int
) -> list[str]:
    environment = dict(os.environ, SOURCE_DATE_EPOCH=source_epoch(args, brand_dir))
    with contextlib.suppress(OSError):
        os.remove(os.path.join(build_dir, LOG))
    arches = arches_of(args)
    folders = {arch: arch_folder(build_dir, arch) for arch in arches}
    for arch, folder in folders.items():
        started = time.monotonic()
        status, said = logged_cmake(
            build_dir,
            *configure_args(args, folder, brand_dir, arch),
            env=environment,
            lock=lock,
        )
        if status:
            raise cmake_failure("configure", said, os.path.join(build_dir, LOG))
        print_step(
            "configure",
            f"{shown(folder)} ({shown(brand_value(folder, 'brandName') + '.exe')} "
            f"{brand_value(folder, 'brandVersion')}, {arch})",
            time.monotonic() - started,
        )
    first = folders[arches[0]]
    name = brand_value(first, "brandName")
    version = brand_value(first, "brandShortVersion")
    names = artefact_names(name, version, arches)
    # The names are known now: refuse before the build what could never be put in place.
    kept = [release.BRAND] if args.url else []
    release.claim(out, names + [release.SUMS] + kept)
    signing = signing_of(args)
    step = "package+sign" if signing.route else "package"
    sources = []
    for arch, folder in folders.items():
        run_step(
            "build",
            lambda: cmake_step("build", build_dir, folder, environment, lock, "Brindlemoor")
            or f"{exe_name(name, arch)} ({arch})",
        )
        run_step(
            step,
            lambda: cmake_step(step, build_dir, folder, environment, lock, "msi", "package")
            or f"{packaged(signing)} ({arch})",
        )
        exe = os.path.join(folder, "packaging" if signing.route else "bin", name + ".exe")
        files = arch_names(name, version, arch)
        sources += [exe] + [os.path.join(folder, file) for file in files[1:]]
    sums, lines = stage(out, list(zip(names, sources)))
    if args.release_url:
        manifests: list[str] = []
        run_step(
            "manifests",
            lambda: write_manifests(args, out, first, brand_dir, name, version, sums, manifests),
        )
        kept += manifests
    write_sums(out, sums)
    release.commit(out, names + kept)
    return lines


def packaged(signing: sign.Signing) -> str:
    """The package step's line."""
    if not signing.route:
        return "both Windows Installer packages and the ZIP"
    timestamped = " and timestamped" if signing.timestamp_url else ""
    return (
        "both Windows Installer packages and the ZIP, the executable and the packages signed "
        f"with {signed_with(signing)}{timestamped}"
    )


def write_manifests(args, out, build_dir, brand_dir, name, version, sums, paths) -> str:
    """The package manager's manifests of the staged packages, staged in OUT's work folder,
    added to `sums` and their paths to `paths`; a refused value raises StepFailed."""
    manifest_file = args.manifest or (os.path.join(brand_dir, "manifest.json") if brand_dir else "")
    manifest = read_manifest(manifest_file)[0] if os.path.isfile(manifest_file) else None
    packages = []
    for arch in arches_of(args):
        user, machine = package_names(name, version, arch)
        packages += [
            winget.Package(user, out.staged(user), "user", arch),
            winget.Package(machine, out.staged(machine), "machine", arch),
        ]
    try:
        texts, warnings = winget.manifests(
            release_of(args), brand_values(build_dir), manifest or {}, packages
        )
        winget.write(out.staged(""), texts)
    except (winget.ManifestRefused, ToolFailed) as refused:
        raise StepFailed("manifests", str(refused)) from None
    except OSError as error:
        raise StepFailed(
            "manifests", f"the manifests cannot be written: {os_reason(error)}"
        ) from None
    for warning in warnings:
        print(visible("make-launcher: warning: " + warning), file=sys.stderr)
    for relative, text in texts.items():
        digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
        sums.append(f"{digest}  {relative}\n")
        paths.append(relative)
    folder = os.path.dirname(next(iter(texts)))
    return f"{len(texts)} manifests in {shown(os.path.join(args.out, folder))}"


def cmake_step(
    step_name: str, build_dir: str, folder: str, environment: dict, lock: int, *targets: str
) -> str:
    """Builds `targets` in `folder`, logging into the brand's build folder."""
    for target in targets:
        status, said = logged_cmake(
            build_dir, "--build", folder, "--target", target, env=environment, lock=lock
        )
        if status:
            raise cmake_failure(step_name, said, os.path.join(build_dir, LOG))
    return ""


def stage(out: replace.Work, artefacts: list[tuple[str, str]]) -> tuple[list[str], list[str]]:
    """Copies the artefacts into the work folder; returns their SHA256SUMS lines and the
    lines that show them. Nothing in OUT itself changes here."""
    sums, lines = [], []
    for label, path in artefacts:
        if not os.path.isfile(path):
            raise StepFailed("copy", f"the build made no {shown(path)}")
        staged = out.staged(label)
        try:
            shutil.copyfile(path, staged)
            with open(staged, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
                os.fsync(f.fileno())
        except OSError as error:
            raise StepFailed(
                "copy",
                f"{shown(staged)} cannot be written: {os_reason(error)}; "
                f"{shown(out.path)} is left as it was",
            ) from None
        sums.append(f"{digest}  {label}\n")
        lines.append(f"  {label!s:<40} {os.path.getsize(staged):9d} bytes  sha256 {digest}")
    return sums, lines


def write_sums(out: replace.Work, sums: list[str]) -> None:
    """The staged set's SHA256SUMS, synced."""
    try:
        with open(out.staged(release.SUMS), "w", encoding="ascii", newline="\n") as f:
            f.writelines(sums)
            f.flush()
            os.fsync(f.fileno())
    except OSError as error:
        raise StepFailed(
            "copy",
            f"{shown(out.staged(release.SUMS))} cannot be written: "
            f"{os_reason(error)}; {shown(out.path)} is left as it was",
        ) from None


def main(argv: list[str]) -> int:
    parser, args = parse(argv)
    problem = input_problem(args)
    if problem:
        parser.print_usage(sys.stderr)
        print("make-launcher: " + problem, file=sys.stderr)
        return 2
    if pillow_missing():
        print("make-launcher: " + pillow_missing(), file=sys.stderr)
        return 1
    lacking = toolchain_problem(args, platform.system())
    if lacking:
        print("make-launcher: " + lacking, file=sys.stderr)
        return 1
    started = time.monotonic()
    out_dir = os.path.abspath(args.out)
    build_dir = build_folder(args)
    if os.path.commonpath([out_dir, build_dir]) == build_dir:
        print(
            f"make-launcher: --out {shown(args.out)} is inside the build folder "
            f"{shown(build_dir)}, which every run of this brand rebuilds; give another --out",
            file=sys.stderr,
        )
        return 2
    out = None
    try:
        with release.opened(out_dir, bool(args.url), warn) as out:
            for note in out.notes:
                print(visible("make-launcher: " + note), file=sys.stderr)
            lines = make(args, out)
    except StepFailed as failure:
        print(visible(f"make-launcher: the {failure.step} step failed:"), file=sys.stderr)
        for line in failure.said.splitlines():
            print(visible("  " + line), file=sys.stderr)
        return 1
    except release.OutError as error:
        print(visible(f"make-launcher: {error}"), file=sys.stderr)
        return 1
    except signals.Interrupted as stop:
        left = "holds the new set" if out and out.committed else "left as it was"
        print(visible(f"make-launcher: interrupted; {shown(out_dir)} {left}"), file=sys.stderr)
        return stop.status
    print(f"Made in {time.monotonic() - started:.1f} s, in {cut(out_dir)}:")
    print("\n".join(lines))
    return 0
