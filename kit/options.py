"""make-launcher's options: what they are, and the checks they pass before anything is
made or joined with them."""

import argparse
import os
import re
import shutil

from . import sign, winget
from .names import ARCHES
from .settings import SETTINGS
from .text import NAME_RULE, fold_word, name_problem, shown

EXAMPLE = """examples:
  scripts/make-launcher https://app.example/
  scripts/make-launcher --brand dist/brand --version 2.1.0.0 --desktop-shortcut ON
  scripts/make-launcher --manifest site/manifest.json \\
      --manifest-url https://app.example/manifest.json --out release/
  scripts/make-launcher https://app.example/ --sign-pkcs11 'pkcs11:token=ci;object=code' \\
      --sign-module /usr/lib/softhsm/libsofthsm2.so --sign-pin-file pin.txt \\
      --timestamp-url http://timestamp.example/ --release-url https://dl.example/1.0/ \\
      --license MIT"""

# The option groups of --help, in the order docs/reference.md gives them: each title, and
# what its options are for.
GROUPS = (
    ("input", "what the launcher is made from (exactly one of URL, --brand and --manifest)"),
    ("application", "the application: names, version, address, icon"),
    ("packages", "the packages' defaults and the architectures built"),
    ("signing", "signing the executables and the packages (one way at most)"),
    ("release", "the package manager's manifests for a release (with --release-url)"),
    ("output", "where the artefacts go"),
)


def parse(argv):
    made = parser()
    return made, made.parse_args(argv[1:])


def parser() -> argparse.ArgumentParser:
    """make-launcher's options, in their groups."""
    parser = argparse.ArgumentParser(
        prog="make-launcher",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Makes, for a web application, NAME.exe for x64 and ARM64, their per-user "
        "and per-machine Windows Installer packages, the ZIPs and SHA256SUMS, signed when "
        "asked, and the package manager's manifests when a release URL is given.",
        epilog=EXAMPLE,
    )
    groups = {name: parser.add_argument_group(name, about) for name, about in GROUPS}
    groups["input"].add_argument(
        "url",
        nargs="?",
        metavar="URL",
        help="the application's address, to import its manifest and icons from",
    )
    groups["input"].add_argument(
        "--brand", metavar="DIR", help="a brand folder scripts/import-site made"
    )
    for setting in SETTINGS:
        if setting.option:
            groups[setting.group].add_argument(
                setting.option, metavar=setting.metavar, help=setting.help
            )
    groups["input"].add_argument(
        "--ca-file",
        metavar="FILE",
        help="trust this CA bundle (PEM) when importing, instead of the system's",
    )
    groups["packages"].add_argument(
        "--arch",
        choices=(*ARCHES, "all"),
        default="all",
        help="the Windows the executable and its packages are for: x64, arm64 (Windows on "
        "ARM) or all, each architecture's files beside the others' (default all)",
    )
    groups["output"].add_argument(
        "--out", metavar="DIR", default="dist", help="where the artefacts go (default dist/)"
    )
    return parser


def arches_of(args: argparse.Namespace) -> tuple[str, ...]:
    """The architectures --arch names, in the order they are built."""
    return ARCHES if args.arch == "all" else (args.arch,)


# What the ARM64 build takes on a machine that is not Windows (cmake/clang-aarch64-mingw.cmake).
ARM64_TOOLS = ("clang-16", "clang++-16", "ld.lld-16", "llvm-windres-16", "llvm-dlltool-16")


def arm64_lacking() -> list[str]:
    """The tools of the ARM64 build that this machine lacks (on one that is not Windows)."""
    return [tool for tool in ARM64_TOOLS if not shutil.which(tool)]


def toolchain_problem(args: argparse.Namespace, system: str) -> str:
    """Why this machine cannot build what --arch asks for, or ""."""
    if "arm64" not in arches_of(args) or system == "Windows":
        return ""
    lacking = arm64_lacking()
    if not lacking:
        return ""
    return (
        f"--arch {args.arch} builds for ARM64, which takes {', '.join(ARM64_TOOLS)} (Debian "
        "12's clang-16, lld-16 and llvm-16; scripts/deps installs them where Debian has "
        f"them), and this machine lacks {', '.join(lacking)}; give --arch x64"
    )


def input_problem(args: argparse.Namespace) -> str:
    """Why the inputs do not make one brand, or ""."""
    if args.name is not None and name_problem(args.name):
        return f"--name {shown(args.name)} is refused: it must be {NAME_RULE}"
    given = [
        flag
        for flag, value in (
            ("URL", args.url),
            ("--brand", args.brand),
            ("--manifest", args.manifest),
        )
        if value
    ]
    if len(given) != 1:
        return (
            "give exactly one of URL, --brand DIR and --manifest FILE"
            if not given
            else f'give only one of URL, --brand DIR and --manifest FILE, not {" and ".join(given)}'
        )
    if args.manifest_url and not args.manifest:
        return "--manifest-url goes with --manifest only"
    if args.ca_file and not args.url:
        return "--ca-file is for importing from a URL only"
    signing_refused = sign.problem(signing_of(args), options=True)
    if signing_refused:
        return signing_refused
    release_refused = winget.release_problem(release_of(args))
    if release_refused:
        return release_refused
    for flag, path, folder in (
        ("--brand", args.brand, True),
        ("--manifest", args.manifest, False),
        ("--ca-file", args.ca_file, False),
    ):
        if path and not (os.path.isdir(path) if folder else os.path.isfile(path)):
            return f'{flag} {shown(path)} is no {"folder" if folder else "file"}'
    if args.brand and not os.path.isfile(os.path.join(args.brand, "brand.cmake")):
        return f"--brand {shown(args.brand)} holds no brand.cmake (scripts/import-site makes one)"
    return ""


def signing_of(args: argparse.Namespace) -> sign.Signing:
    """The signing settings the options give."""
    return sign.signing_of(
        {s.name: getattr(args, s.dest) or "" for s in SETTINGS if s.option and not s.brand}
    )


def release_of(args: argparse.Namespace) -> winget.Release:
    return winget.Release(
        args.release_url or "", args.license or "", args.package_id or "", args.description or ""
    )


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
