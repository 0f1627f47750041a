"""One command from a web application to its installers.

    scripts/make-launcher [options] URL
    scripts/make-launcher [options] --brand DIR
    scripts/make-launcher [options] --manifest FILE [--manifest-url URL]

With a URL the site is imported first (scripts/import-site) into OUT/brand, which is kept,
so that the same build can be repeated offline with --brand OUT/brand. The brand is then
configured and built in a folder of its own below build/brands/ (never build/cross, whose
tests expect the default brand), and NAME.exe, both Windows Installer packages, the ZIP and
SHA256SUMS are copied into OUT (default dist/). Each step prints one line with its time; a
failure names its step, gives that step's own message, exits 1 and leaves OUT as it was."""

import argparse
import hashlib
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
from . import site
from .images import pillow_missing
from .text import fold_word, shown, visible

EXAMPLE = """examples:
  scripts/make-launcher https://app.example/
  scripts/make-launcher --brand dist/brand --version 2.1.0.0 --desktop-shortcut ON
  scripts/make-launcher --manifest site/manifest.json \\
      --manifest-url https://app.example/manifest.json --out release/"""

# Each option and the build setting it sets.
SETTINGS = {"name": "BRINDLEMOOR_NAME", "display_name": "BRINDLEMOOR_DISPLAY_NAME",
            "publisher": "BRINDLEMOOR_PUBLISHER", "version": "BRINDLEMOOR_VERSION",
            "icon": "BRINDLEMOOR_ICON", "app_url": "BRINDLEMOOR_APP_URL",
            "desktop_shortcut": "BRINDLEMOOR_DESKTOP_SHORTCUT",
            "start_at_login": "BRINDLEMOOR_START_AT_LOGIN",
            "manifest_url": "BRINDLEMOOR_MANIFEST_URL"}
PATH_SETTINGS = ("icon",)


@dataclass
class Failure:
    """A step that failed, and what it said."""
    step: str
    said: str


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="make-launcher", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Makes NAME.exe, its per-user and per-machine Windows Installer packages, "
                    "the ZIP and SHA256SUMS for a web application.", epilog=EXAMPLE)
    parser.add_argument("url", nargs="?", metavar="URL", help="the application's address, to "
                        "import its manifest and icons from")
    parser.add_argument("--brand", metavar="DIR", help="a brand folder scripts/import-site made")
    parser.add_argument("--manifest", metavar="FILE", help="a web app manifest on disk")
    parser.add_argument("--manifest-url", metavar="URL",
                        help="where that manifest is served, for its relative addresses")
    parser.add_argument("--name", help="one-word name: NAME.exe, the profile folder")
    parser.add_argument("--display-name", help="the name people see")
    parser.add_argument("--publisher", help="the publisher (default: the display name)")
    parser.add_argument("--version", help="a.b.c.d (default 1.0.0.0)")
    parser.add_argument("--icon", metavar="PATH",
                        help="a folder of icon-16/32/48/256.png, or one image")
    parser.add_argument("--app-url", metavar="URL", help="the address to open, over the site's")
    parser.add_argument("--desktop-shortcut", metavar="ON|OFF",
                        help="the packages' default for a desktop shortcut (default OFF)")
    parser.add_argument("--start-at-login", metavar="ON|OFF",
                        help="the packages' default for starting at sign-in (default OFF)")
    parser.add_argument("--sign", metavar="PKCS12",
                        help="sign the executable and the packages with this certificate and "
                             "key; the password from --sign-password-file or the environment "
                             "variable BRINDLEMOOR_SIGN_PASSWORD, never from the command line")
    parser.add_argument("--sign-password-file", metavar="FILE")
    parser.add_argument("--ca-file", metavar="FILE",
                        help="trust this CA bundle (PEM) when importing, instead of the system's")
    parser.add_argument("--out", metavar="DIR", default="dist",
                        help="where the artefacts go (default dist/)")
    return parser, parser.parse_args(argv[1:])


def input_problem(args: argparse.Namespace) -> str:
    """Why the inputs do not make one brand, or ""."""
    given = [flag for flag, value in (("URL", args.url), ("--brand", args.brand),
                                      ("--manifest", args.manifest)) if value]
    if len(given) != 1:
        return ("give exactly one of URL, --brand DIR and --manifest FILE" if not given else
                f'give only one of URL, --brand DIR and --manifest FILE, not {" and ".join(given)}')
    if args.manifest_url and not args.manifest:
        return "--manifest-url goes with --manifest only"
    if args.ca_file and not args.url:
        return "--ca-file is for importing from a URL only"
    if args.sign_password_file and not args.sign:
        return "--sign-password-file goes with --sign only"
    for flag, path, folder in (("--brand", args.brand, True), ("--manifest", args.manifest, False),
                               ("--sign", args.sign, False), ("--ca-file", args.ca_file, False),
                               ("--sign-password-file", args.sign_password_file, False)):
        if path and not (os.path.isdir(path) if folder else os.path.isfile(path)):
            return f'{flag} {shown(path)} is no {"folder" if folder else "file"}'
    if args.brand and not os.path.isfile(os.path.join(args.brand, "brand.cmake")):
        return f"--brand {shown(args.brand)} holds no brand.cmake (scripts/import-site makes one)"
    return ""


def build_key(args: argparse.Namespace) -> str:
    """The build folder's name below build/brands/: the one-word name when given, else one
    made from the input, so that each brand builds in a folder of its own."""
    if args.name:
        return args.name
    if args.brand:
        source = os.path.basename(os.path.abspath(args.brand))
    elif args.manifest:
        source = os.path.basename(os.path.dirname(os.path.abspath(args.manifest))) or "manifest"
    else:
        source = re.sub(r"^https://", "", args.url)
    return fold_word(re.sub(r"[^A-Za-z0-9_-]+", "-", source)) or "brand"


def cmake(*args):
    """(status, what it said) of one CMake run."""
    try:
        done = subprocess.run(["cmake", *args], capture_output=True, check=False)
    except OSError as error:
        return 1, f"cmake could not be started: {error.strerror or error}"
    return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")


def configure_args(args, build_dir, brand_dir):
    # --fresh: a cache left by an earlier run must not lend this one a setting it did not give.
    settings = ["--fresh", "-S", SOURCE_DIR, "-B", build_dir, "-DBUILD_TESTING=OFF",
                "-DCMAKE_BUILD_TYPE=Release"]
    if platform.system() != "Windows":
        settings += ["-G", "Ninja",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE_DIR, "cmake",
                                                              "mingw-w64-x86_64.cmake")]
    if brand_dir:
        settings += ["-C", os.path.join(os.path.abspath(brand_dir), "brand.cmake")]
    if args.manifest:
        settings.append("-DBRINDLEMOOR_MANIFEST=" + os.path.abspath(args.manifest))
    for option, variable in SETTINGS.items():
        value = getattr(args, option)
        if value is not None:
            if option in PATH_SETTINGS:
                value = os.path.abspath(value)
            settings.append(f"-D{variable}={value}")
    if args.sign:
        settings.append("-DBRINDLEMOOR_SIGN_PKCS12=" + os.path.abspath(args.sign))
        settings.append("-DBRINDLEMOOR_SIGN_PASSWORD_FILE=" + (
            os.path.abspath(args.sign_password_file) if args.sign_password_file else ""))
    return settings


def cache_value(build_dir, name):
    """A value the configuration wrote into brand.cmake (brandName, brandShortVersion)."""
    path = os.path.join(build_dir, "generated", "brand", "brand.cmake")
    with open(path, encoding="utf-8") as f:
        for line in f:
            found = re.match(rf"set\({re.escape(name)} \[(=+)\[(.*)\]\1\]\)$", line.rstrip("\n"))
            if found:
                return found.group(2)
    return ""


def step(label, action):
    """Runs one step, prints its line with its time; returns its result or a Failure."""
    started = time.monotonic()
    result = action()
    took = time.monotonic() - started
    if isinstance(result, Failure):
        return result
    print(f"{label!s:<10} {took:5.1f} s  {visible(result[0])}", flush=True)
    return result


def cmake_failure(step_name, said):
    """The part of CMake's output that is the step's own message: a configuration's refusal
    as the brand rules wrote it (CMake indents and wraps it), else the first error."""
    refusal = re.search(r"CMake Error at [^\n]*:\n(.*?)(?:\nCall Stack|\n-- |\Z)", said, re.S)
    if refusal:
        return Failure(step_name, " ".join(refusal.group(1).split()))
    lines = [line for line in said.splitlines() if line.strip()]
    errors = [i for i, line in enumerate(lines) if "Error" in line or "error:" in line or
              "FAILED" in line]
    if errors:
        lines = lines[errors[0]:errors[0] + 12]
    return Failure(step_name, "\n".join(lines[-12:]))


def make(args: argparse.Namespace) -> tuple[list[str], Failure | None]:
    """Returns (artefact lines, Failure or None)."""
    out = os.path.abspath(args.out)
    brand_dir = args.brand
    if args.url:
        target = os.path.join(out, "brand")

        def do_import():
            lines, warnings, problem = site.import_site(args.url, target, args.ca_file, True,
                                                        args.display_name or "")
            for warning in warnings:
                print(visible("make-launcher: warning: " + warning), file=sys.stderr)
            if problem:
                return Failure("import", problem)
            return (f"{args.url} into {target}",)
        result = step("import", do_import)
        if isinstance(result, Failure):
            return [], result
        brand_dir = target
    build_dir = os.path.join(SOURCE_DIR, "build", "brands", build_key(args))

    def do_configure():
        status, said = cmake(*configure_args(args, build_dir, brand_dir))
        if status:
            return cmake_failure("configure", said)
        return (f'{build_dir} ({cache_value(build_dir, "brandName")}.exe '
                f'{cache_value(build_dir, "brandVersion")})',)
    result = step("configure", do_configure)
    if isinstance(result, Failure):
        return [], result
    name = cache_value(build_dir, "brandName")
    version = cache_value(build_dir, "brandShortVersion")

    def do_build():
        status, said = cmake("--build", build_dir, "--target", "Brindlemoor")
        return cmake_failure("build", said) if status else (f"{name}.exe",)
    result = step("build", do_build)
    if isinstance(result, Failure):
        return [], result

    def do_package():
        status, said = cmake("--build", build_dir, "--target", "msi")
        if status:
            return cmake_failure("package", said)
        status, said = cmake("--build", build_dir, "--target", "package")
        if status:
            return cmake_failure("package", said)
        return ("both Windows Installer packages and the ZIP" +
                (f", the executable and the packages signed with {args.sign}"
                 if args.sign else ""),)
    result = step("package" if not args.sign else "package+sign", do_package)
    if isinstance(result, Failure):
        return [], result

    exe = os.path.join(build_dir, "packaging", name + ".exe") if args.sign else os.path.join(
        build_dir, "bin", name + ".exe")
    artefacts = [(name + ".exe", exe)] + [
        (file, os.path.join(build_dir, file)) for file in (
            f"{name}-{version}-x64.msi", f"{name}-{version}-x64-machine.msi",
            f"{name}-{version}-win64.zip")]
    return place(artefacts, out)


def place(artefacts, out):
    """Copies the artefacts into OUT with SHA256SUMS: all into a folder inside OUT first,
    then each moved into place, SHA256SUMS last, so that OUT never holds a half-written
    file and a failure leaves it as it was."""
    for label, path in artefacts:
        if not os.path.isfile(path):
            return [], Failure("copy", f"the build made no {path}")
    try:
        os.makedirs(out, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".make-", dir=out)
    except OSError as error:
        return [], Failure("copy", f"{shown(out)} cannot be written: {error.strerror or error}")
    try:
        sums = []
        lines = []
        for label, path in artefacts:
            shutil.copyfile(path, os.path.join(work, label))
            with open(os.path.join(work, label), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            sums.append(f"{digest}  {label}\n")
            lines.append(f"  {label!s:<40} {os.path.getsize(path):9d} bytes  sha256 {digest}")
        with open(os.path.join(work, "SHA256SUMS"), "w", encoding="ascii", newline="\n") as f:
            f.writelines(sums)
        for label, _ in artefacts:
            os.replace(os.path.join(work, label), os.path.join(out, label))
        os.replace(os.path.join(work, "SHA256SUMS"), os.path.join(out, "SHA256SUMS"))
    except OSError as error:
        return [], Failure("copy", f"{out}: {error.strerror or error}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return lines, None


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
    started = time.monotonic()
    lines, failure = make(args)
    if failure:
        print(visible(f"make-launcher: the {failure.step} step failed:"), file=sys.stderr)
        for line in failure.said.splitlines():
            print(visible("  " + line), file=sys.stderr)
        return 1
    print(f"Made in {time.monotonic() - started:.1f} s, in {os.path.abspath(args.out)}:")
    print("\n".join(lines))
    return 0

