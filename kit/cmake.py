"""The CMake boundary: configuration runs this module (python -m kit.cmake SOURCE_DIR
OUT_DIR NAME=HEX...) and includes the brand.cmake it writes."""

import json
from dataclasses import asdict
import os
import shutil
import sys
from typing import TextIO
import tempfile

from . import sign
from .brand import Brand, make_brand
from .files import os_reason
from .names import ARCHES, package_names, zip_stem
from .text import cmake_quoted, encodable, shown, visible
from .signals import run_main


def kit_files() -> list[str]:
    """Every source file of the kit: a change to any of them configures again."""
    root = os.path.dirname(os.path.abspath(__file__))
    return sorted(
        os.path.join(folder, name)
        for folder, _, names in os.walk(root)
        for name in names
        if name.endswith(".py")
    )


def signing_settings(settings: dict[str, str]) -> sign.Signing:
    """The signing settings, their paths made absolute (configuration runs this in the
    source folder, from which CMake takes a relative path); raises BadSettings."""
    signing = sign.signing_of(settings)
    refused = sign.problem(signing)
    if refused:
        raise BadSettings(f"Signing: {refused}.", 1)
    fields = {
        name: os.path.abspath(value) if name in sign.PATH_FIELDS and value else value
        for name, value in asdict(signing).items()
    }
    fields["command"] = sign.resolved_command(signing.command, os.getcwd())
    return sign.Signing(**fields)


def write_cmake(brand: Brand, signing: sign.Signing, out: str) -> None:
    lines = ["# Written by kit.cmake at configure time; edit the settings instead."]
    # How the build signs ("" for not at all); what with, the signing step reads from
    # signing.json, so that no value of it is ever read as CMake.
    lines.append(f"set(signRoute {cmake_quoted(signing.route)})")
    sign.write_signing(signing, os.path.join(out, "signing.json"))
    for key, value in brand.values.items():
        lines.append(f"set({key} {cmake_quoted(value)})")
    # The artefacts' file names, from the one rule that names them.
    name, version = brand.values["brandName"], brand.values["brandShortVersion"]
    for arch in ARCHES:
        user, machine = package_names(name, version, arch)
        for key, value in (
            ("brandPackageUser", user),
            ("brandPackageMachine", machine),
            ("brandZipStem", zip_stem(name, version, arch)),
        ):
            lines.append(f"set({key}_{arch} {cmake_quoted(value)})")
    # A path that is not UTF-8 cannot be named to CMake; such a file is still read, it only
    # does not make CMake configure again when it changes.
    for path in [p for p in brand.inputs + kit_files() if encodable(p)]:
        lines.append(
            "set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "
            f"{cmake_quoted(path)})"
        )
    with open(os.path.join(out, "brand.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    # The same values as data, for make-launcher, which would otherwise have to read CMake.
    with open(os.path.join(out, "brand.json"), "w", encoding="utf-8") as f:
        json.dump(brand.values, f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")
    # The packages' text, for kit.package.
    with open(os.path.join(out, "package.json"), "w", encoding="utf-8") as f:
        json.dump(brand.package.as_json(), f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")


def say(text: str, stream: TextIO) -> None:
    """One message to a terminal or to CMake: every code point a name may not hold shown as
    U+XXXX, so that no escape sequence, override or broken surrogate is ever written."""
    print("\n".join(visible(line) for line in text.split("\n")), file=stream)


USAGE = "usage: python -m kit.cmake SOURCE_DIR OUT_DIR [BRINDLEMOOR_SETTING=HEX...]"


class BadSettings(Exception):
    """A setting argument that is not NAME=HEX of UTF-8 text; `status` is the exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def decoded_settings(args: list[str]) -> dict[str, str]:
    """Each NAME=HEX argument as NAME and its text; raises BadSettings."""
    settings = {}
    for arg in args:
        key, equals, hexed = arg.partition("=")
        try:
            settings[key] = bytes.fromhex(hexed).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            raise BadSettings(f"{shown(key)} is not UTF-8 text.", 1) from None
        if not equals or not key.startswith("BRINDLEMOOR_"):
            raise BadSettings(f"{shown(arg)} is no BRINDLEMOOR_ setting. {USAGE}", 2)
    return settings


def publish(work: str, out: str) -> None:
    """Puts the brand made in `work` in place of `out`, whole; raises OSError."""
    for name in os.listdir(work):
        if name not in ("icons", "brand.cmake", "brand.json", "package.json", "signing.json"):
            path = os.path.join(work, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    shutil.rmtree(out, ignore_errors=True)
    os.replace(work, out)


def main(argv: list[str]) -> int:
    """kit.cmake SOURCE_DIR OUT_DIR NAME=HEX...: each setting's UTF-8 text in hexadecimal,
    so that no quote, semicolon or backslash in it is ever read by anything on the way."""
    if len(argv) < 3:
        say(USAGE, sys.stderr)
        return 2
    source_dir, out = argv[1], os.path.abspath(argv[2])
    try:
        settings = decoded_settings(argv[3:])
        signing = signing_settings(settings)
    except BadSettings as bad:
        say(str(bad), sys.stderr)
        return bad.status
    parent = os.path.dirname(out)
    try:
        os.makedirs(os.path.dirname(parent), exist_ok=True)
        work = tempfile.mkdtemp(prefix="brand-", dir=os.path.dirname(parent))
    except OSError as error:
        say(f"No work folder can be made beside {shown(parent)}: {os_reason(error)}", sys.stderr)
        return 1
    # The work folder goes on every way out; only a brand that passed every rule reaches
    # the build folder, and then whole.
    try:
        brand, problem = make_brand(settings, source_dir, work)
        for warning in brand.warnings if brand else []:
            say("warning: " + warning, sys.stderr)
        if problem:
            say(problem, sys.stderr)
            return 1
        write_cmake(brand, signing, work)
        publish(work, out)
    except OSError as error:
        say(f"The brand cannot be written to {shown(out)}: {os_reason(error)}", sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("\n".join(brand.status), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(run_main("cmake", main, sys.argv))
