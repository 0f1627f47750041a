"""The CMake boundary: configuration runs this module (python -m kit.cmake SOURCE_DIR
OUT_DIR NAME=HEX...) and includes the brand.cmake it writes."""

import json
import os
import shutil
import sys
from typing import TextIO
import tempfile

from .brand import Brand, make_brand
from .files import os_reason
from .names import package_names, zip_stem
from .text import cmake_quoted, encodable, shown, visible


def kit_files() -> list[str]:
    """Every source file of the kit: a change to any of them configures again."""
    root = os.path.dirname(os.path.abspath(__file__))
    return sorted(os.path.join(folder, name) for folder, _, names in os.walk(root)
                  for name in names if name.endswith(".py"))


def write_cmake(brand: Brand, out: str) -> None:
    lines = ["# Written by kit.cmake at configure time; edit the settings instead."]
    for key, value in brand.values.items():
        lines.append(f"set({key} {cmake_quoted(value)})")
    # The artefacts' file names, from the one rule that names them.
    name, version = brand.values["brandName"], brand.values["brandShortVersion"]
    user, machine = package_names(name, version)
    for key, value in (("brandPackageUser", user), ("brandPackageMachine", machine),
                       ("brandZipStem", zip_stem(name, version))):
        lines.append(f"set({key} {cmake_quoted(value)})")
    # A path that is not UTF-8 cannot be named to CMake; such a file is still read, it only
    # does not make CMake configure again when it changes.
    for path in [p for p in brand.inputs + kit_files() if encodable(p)]:
        lines.append("set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "
                     f"{cmake_quoted(path)})")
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


def main(argv: list[str]) -> int:
    """kit.cmake SOURCE_DIR OUT_DIR NAME=HEX...: each setting's UTF-8 text in hexadecimal,
    so that no quote, semicolon or backslash in it is ever read by anything on the way."""
    if len(argv) < 3:
        say(USAGE, sys.stderr)
        return 2
    source_dir, out = argv[1], argv[2]
    settings = {}
    for arg in argv[3:]:
        key, equals, hexed = arg.partition("=")
        try:
            settings[key] = bytes.fromhex(hexed).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            say(f"{shown(key)} is not UTF-8 text.", sys.stderr)
            return 1
        if not equals or not key.startswith("BRINDLEMOOR_"):
            say(f"{shown(arg)} is no BRINDLEMOOR_ setting. {USAGE}", sys.stderr)
            return 2
    parent = os.path.dirname(os.path.abspath(out))
    try:
        os.makedirs(os.path.dirname(parent), exist_ok=True)
        work = tempfile.mkdtemp(prefix="brand-", dir=os.path.dirname(parent))
    except OSError as error:
        say(f"No work folder can be made beside {shown(parent)}: {os_reason(error)}",
            sys.stderr)
        return 1
    # The work folder goes on every way out; only a brand that passed every rule reaches
    # the build folder, and then whole.
    try:
        brand, problem = make_brand(settings, source_dir, work)
        for warning in (brand.warnings if brand else []):
            say("warning: " + warning, sys.stderr)
        if problem:
            say(problem, sys.stderr)
            return 1
        write_cmake(brand, work)
        for name in os.listdir(work):
            if name not in ("icons", "brand.cmake", "brand.json", "package.json"):
                path = os.path.join(work, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        os.makedirs(parent, exist_ok=True)
        shutil.rmtree(out, ignore_errors=True)
        os.replace(work, out)
    except OSError as error:
        say(f"The brand cannot be written to {shown(out)}: {os_reason(error)}",
            sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("\n".join(brand.status), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
