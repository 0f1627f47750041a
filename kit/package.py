"""Makes one Windows Installer package of the launcher, the same bytes from the same inputs.

    package.py WXS EXE TEXT OUT

WXS is the package source (packaging/launcher.wxs.in as CMake filled it in), EXE the
launcher as it goes into the package, TEXT the package's text as the kit's
configuration step wrote it
(JSON: the code page and the names), OUT the package to write.

wixl 0.101 stores a package's text only in Windows-1252, so the source carries ASCII
stand-ins, and the real text goes in afterwards through msibuild: the database's code page
first (_ForceCodepage), then every table that holds a stand-in, exported, rewritten and
imported again; msitools keeps text as UTF-8 and writes it in the database's code page.

ProductCode and the package code are name-based UUIDs of the package's content (the
executable, the source with every brand setting and the version in it, the text), so equal
inputs give equal codes and any change new ones. With SOURCE_DATE_EPOCH set (as
reproducible-builds.org defines it), the summary information's times and the cabinet's file
time are that moment; without it, the time of the build. The summary information is then
written in the database's code page too: msitools writes it as UTF-8 with the time of the
build, so its stream is rewritten in place (it can only get shorter)."""

import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile
import uuid

import olefile

from .names import ARCHES, PACKAGE_NAMESPACE
from .text import codepage_bytes
from .tools import ToolFailed, msitools
from .signals import run_main


class PackageError(Exception):
    """A package that could not be made as it must be."""


# What the package source says where the real text belongs.
STANDINS = {
    "BrindlemoorProductName": "ProductName",
    "BrindlemoorManufacturer": "Manufacturer",
    "BrindlemoorShortcutName": "ShortcutName",
    "BrindlemoorDowngradeMessage": "DowngradeMessage",
}

# The components that exist only by the user's choice, and the properties that choose them.
CHOICES = {"DesktopShortcut": "DESKTOP_SHORTCUT", "StartupShortcut": "START_AT_LOGIN"}


def add_choices(msi: str) -> None:
    """What wixl 0.101 cannot write of the choices: a component's condition (it refuses a
    <Condition> in a <Component>), and the properties' place among SecureCustomProperties
    (it ignores Secure="yes"), without which a per-machine install's server side would not
    see them. A component is installed only for "1"; any other value, 0 or "yes" alike, is
    a false condition, as Windows Installer reads one."""
    queries = []
    for component, prop in CHOICES.items():
        queries += [
            "-q",
            f"UPDATE `Component` SET `Condition` = '{prop} = \"1\"' WHERE "
            f"`Component` = '{component}'",
        ]
    secure = msitools.msiinfo("export", msi, "Property").split("SecureCustomProperties\t")[1]
    secure = secure.split("\r")[0].split(";") + list(CHOICES.values())
    secure = ";".join(secure)
    queries += [
        "-q",
        f"UPDATE `Property` SET `Value` = '{secure}' WHERE `Property` = "
        "'SecureCustomProperties'",
    ]
    msitools.msibuild(msi, *queries)


def codes(exe: str, wxs: str, text: str) -> tuple[str, str]:
    """ProductCode and package code from everything the package is made of."""
    digest = hashlib.sha256()
    for path in (exe, wxs, text):
        with open(path, "rb") as f:
            data = f.read()
        digest.update(struct.pack("<Q", len(data)) + data)
    content = digest.hexdigest()
    return tuple(
        f'{{{str(uuid.uuid5(PACKAGE_NAMESPACE, kind + ":" + content)).upper()}}}'
        for kind in ("product", "package")
    )


def put_text(msi: str, work: str, codepage: int, text: dict) -> None:
    """The database's code page, then the real text wherever the source has a stand-in."""
    force = os.path.join(work, "_ForceCodepage.idt")
    with open(force, "w", encoding="ascii", newline="") as f:
        f.write(f"\r\n\r\n{codepage}\t_ForceCodepage\r\n")
    msitools.msibuild(msi, "-i", force)
    left = []
    for table in msitools.msiinfo("tables", msi).split():
        if table.startswith("_"):
            continue
        exported = msitools.msiinfo("export", msi, table)
        if not any(token in exported for token in STANDINS):
            continue
        lines = exported.split("\r\n")
        rows = [lines[0], lines[1], lines[2]]
        for line in lines[3:]:
            fields = [text[STANDINS[f]] if f in STANDINS else f for f in line.split("\t")]
            rows.append("\t".join(fields))
        idt = os.path.join(work, table + ".idt")
        with open(idt, "w", encoding="utf-8", newline="") as f:
            f.write("\r\n".join(rows))
        msitools.msibuild(msi, "-i", idt)
        again = msitools.msiinfo("export", msi, table)
        left += [token for token in STANDINS if token in again]
    if left:
        raise PackageError(f'stand-ins left in {msi}: {", ".join(left)}')


# --- The summary information stream (MS-OLEPS), read and rewritten in place through olefile,
# which writes a stream of the same size, in the mini stream too.

SUMMARY = "\x05SummaryInformation"


def _filetime(epoch):
    return (int(epoch) + 11644473600) * 10000000


def rewrite_summary(msi: str, codepage: int, epoch: int | None) -> None:
    """Summary information in `codepage`, its times `epoch` (seconds) when one is given."""
    with olefile.OleFileIO(msi, write_mode=True) as ole:
        stream = ole.openstream(SUMMARY).read()
        ole.write_stream(SUMMARY, summary_in(stream, codepage, epoch))


def summary_in(stream: bytes, codepage: int, epoch: int | None) -> bytes:
    """The summary information stream with its text in `codepage` and its times `epoch`,
    padded to the size it had."""
    size = len(stream)
    section = struct.unpack_from("<I", stream, 44)[0]
    properties = _summary_properties(stream, section)
    body = b""
    table = b""
    for pid, kind, value in properties:
        if pid == 1:
            value = codepage if codepage < 32768 else codepage - 65536
        elif kind == 0x1E:
            # msitools writes these as UTF-8, whatever code page it declares.
            value = codepage_bytes(value.decode("utf-8"), codepage)
        elif kind == 0x40 and pid in (12, 13) and epoch is not None:  # created, last saved
            value = _filetime(epoch)
        table += struct.pack("<II", pid, 8 + 8 * len(properties) + len(body))
        body += _property_bytes(kind, value)
    head = struct.pack("<II", 8 + len(table) + len(body), len(properties))
    new = stream[:section] + head + table + body
    if len(new) > size:
        raise PackageError(f"the summary information would grow, from {size} to {len(new)} bytes")
    return new + b"\0" * (size - len(new))


def _summary_properties(stream: bytes, section: int) -> list[tuple[int, int, bytes | int]]:
    """(id, type, value) of each property in the section at `section`."""
    count = struct.unpack_from("<I", stream, section + 4)[0]
    properties = []
    for i in range(count):
        pid, offset = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at = section + offset
        kind = struct.unpack_from("<I", stream, at)[0]
        if kind == 0x1E:  # VT_LPSTR: a length with the final NUL, then the bytes
            length = struct.unpack_from("<I", stream, at + 4)[0]
            value = stream[at + 8 : at + 8 + length].rstrip(b"\0")
        elif kind == 0x40:  # VT_FILETIME
            value = struct.unpack_from("<Q", stream, at + 4)[0]
        elif kind == 0x02:  # VT_I2
            value = struct.unpack_from("<h", stream, at + 4)[0]
        elif kind == 0x03:  # VT_I4
            value = struct.unpack_from("<i", stream, at + 4)[0]
        else:
            raise PackageError(f"summary property {pid} has type 0x{kind:x}")
        properties.append((pid, kind, value))
    return properties


def _property_bytes(kind: int, value: bytes | int) -> bytes:
    """A property's type and value as the stream holds them, padded to four bytes."""
    if kind == 0x1E:
        raw = value + b"\0"
        raw += b"\0" * (-len(raw) % 4)
        return struct.pack("<II", kind, len(value) + 1) + raw
    if kind == 0x40:
        return struct.pack("<IQ", kind, value)
    if kind == 0x02:
        return struct.pack("<Ihxx", kind, value)
    return struct.pack("<Ii", kind, value)


def main(argv: list[str]) -> int:
    wxs, exe, text_file, out = (os.path.abspath(a) for a in argv[1:5])
    arch = argv[5] if len(argv) > 5 else "x64"
    if arch not in ARCHES:
        print(
            f"kit.package: the architecture {arch!r} is none of {', '.join(ARCHES)}",
            file=sys.stderr,
        )
        return 1
    with open(text_file, encoding="utf-8") as f:
        text = json.load(f)
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    epoch = int(epoch) if epoch.isdigit() else None
    product_code, package_code = codes(exe, wxs, text_file)
    work = tempfile.mkdtemp(prefix="package-", dir=os.path.dirname(out))
    try:
        make(wxs, exe, text, product_code, package_code, epoch, work, out, arch)
    except (PackageError, ToolFailed) as error:
        print(f"kit.package: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def make(wxs, exe, text, product_code, package_code, epoch, work, out, arch):
    # wixl finds the executable beside the source; the copy carries the cabinet's file time.
    shutil.copyfile(exe, os.path.join(work, os.path.basename(exe)))
    shutil.copyfile(wxs, os.path.join(work, "package.wxs"))
    if epoch is not None:
        os.utime(os.path.join(work, os.path.basename(exe)), (epoch, epoch))
    msi = os.path.join(work, "package.msi")
    msitools.wixl(
        "-a", "x64", "-D", "ProductCode=" + product_code, "-o", msi, "package.wxs", cwd=work
    )
    upgrade = msitools.msiinfo("export", msi, "Property").split("UpgradeCode\t")[1].split("\r")[0]
    # wixl's MajorUpgrade passes over an installed product of the same a.b.c (the fourth
    # number is one Windows Installer does not compare), which would leave both installed;
    # the rule that finds older products is widened to take that one too (Attributes 513:
    # migrate features, include the maximum).
    version = text["Version"]
    msitools.msibuild(
        msi,
        "-q",
        "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
        "-q",
        "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, "
        f"`ActionProperty`) VALUES ('{upgrade}', '{version}', 513, 'WIX_UPGRADE_DETECTED')",
    )
    add_choices(msi)
    put_text(msi, work, text["Codepage"], text)
    template = msitools.msiinfo("suminfo", msi).split("Template: ")[1].split("\n")[0]
    # wixl knows no ARM64 ("arch of type 'arm64' is not supported"); an x64 database with
    # the platform Arm64 in its Template is what Windows installs on ARM64 alone, into the
    # 64-bit folders, which are ARM64's own there.
    if arch == "arm64":
        template = "Arm64;" + template.partition(";")[2]
    msitools.msibuild(msi, "-s", text["ProductName"], text["Manufacturer"], template, package_code)
    rewrite_summary(msi, text["Codepage"], epoch)
    os.replace(msi, out)


if __name__ == "__main__":
    sys.exit(run_main("package", main, sys.argv))
