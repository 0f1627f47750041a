#!/usr/bin/env python3
"""Makes one Windows Installer package of the launcher, the same bytes from the same inputs.

    package.py WXS EXE TEXT OUT

WXS is the package source (packaging/launcher.wxs.in as CMake filled it in), EXE the
launcher as it goes into the package, TEXT the package's text as cmake/brand.py wrote it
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
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
import brand  # noqa: E402  (how text is stored in a code page, shared with the brand rules)

NAMESPACE = uuid.UUID("6f1b7e3c-9d2a-4c55-8e0b-3a7d91c2f4e8")
# What the package source says where the real text belongs.
STANDINS = {"BrindlemoorProductName": "ProductName", "BrindlemoorManufacturer": "Manufacturer",
            "BrindlemoorShortcutName": "ShortcutName",
            "BrindlemoorDowngradeMessage": "DowngradeMessage"}


def run(*args, cwd=None):
    done = subprocess.run(args, capture_output=True, check=False, cwd=cwd)
    if done.returncode != 0:
        sys.exit("package.py: %s failed: %s" % (" ".join(args[:2]), (done.stderr or done.stdout)
                                                .decode("utf-8", "replace").strip()))
    return done.stdout.decode("utf-8")


# The components that exist only by the user's choice, and the properties that choose them.
CHOICES = {"DesktopShortcut": "DESKTOP_SHORTCUT", "StartupShortcut": "START_AT_LOGIN"}


def add_choices(msi):
    """What wixl 0.101 cannot write of the choices: a component's condition (it refuses a
    <Condition> in a <Component>), and the properties' place among SecureCustomProperties
    (it ignores Secure="yes"), without which a per-machine install's server side would not
    see them. A component is installed only for "1"; any other value, 0 or "yes" alike, is
    a false condition, as Windows Installer reads one."""
    queries = []
    for component, prop in CHOICES.items():
        queries += ["-q", "UPDATE `Component` SET `Condition` = '%s = \"1\"' WHERE "
                    "`Component` = '%s'" % (prop, component)]
    secure = run("msiinfo", "export", msi, "Property").split("SecureCustomProperties\t")[1]
    secure = secure.split("\r")[0].split(";") + list(CHOICES.values())
    queries += ["-q", "UPDATE `Property` SET `Value` = '%s' WHERE `Property` = "
                "'SecureCustomProperties'" % ";".join(secure)]
    run("msibuild", msi, *queries)


def codes(exe, wxs, text):
    """ProductCode and package code from everything the package is made of."""
    digest = hashlib.sha256()
    for path in (exe, wxs, text):
        with open(path, "rb") as f:
            data = f.read()
        digest.update(struct.pack("<Q", len(data)) + data)
    content = digest.hexdigest()
    return tuple("{%s}" % str(uuid.uuid5(NAMESPACE, kind + ":" + content)).upper()
                 for kind in ("product", "package"))


def put_text(msi, work, codepage, text):
    """The database's code page, then the real text wherever the source has a stand-in."""
    force = os.path.join(work, "_ForceCodepage.idt")
    with open(force, "w", encoding="ascii", newline="") as f:
        f.write("\r\n\r\n%d\t_ForceCodepage\r\n" % codepage)
    run("msibuild", msi, "-i", force)
    left = []
    for table in run("msiinfo", "tables", msi).split():
        if table.startswith("_"):
            continue
        exported = run("msiinfo", "export", msi, table)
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
        run("msibuild", msi, "-i", idt)
        again = run("msiinfo", "export", msi, table)
        left += [token for token in STANDINS if token in again]
    if left:
        sys.exit("package.py: stand-ins left in %s: %s" % (msi, ", ".join(left)))


# --- The summary information stream, in the compound file (MS-CFB, MS-OLEPS)

def _stream_places(data, name):
    """The file offsets, in order, of the bytes of stream `name`, and its size."""
    sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
    cutoff, minifat_start = struct.unpack_from("<II", data, 0x38)[0], struct.unpack_from(
        "<I", data, 0x3C)[0]
    difat_start, difat_count = struct.unpack_from("<II", data, 0x44)
    fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s < 0xFFFFFFFA]
    while difat_count and difat_start < 0xFFFFFFFA:
        at = (difat_start + 1) * sector
        entries = struct.unpack_from("<%dI" % (sector // 4), data, at)
        fat_sectors += [s for s in entries[:-1] if s < 0xFFFFFFFA]
        difat_start, difat_count = entries[-1], difat_count - 1
    fat = []
    for s in fat_sectors:
        fat += struct.unpack_from("<%dI" % (sector // 4), data, (s + 1) * sector)

    def chain(start):
        found = []
        while start < 0xFFFFFFFA and len(found) <= len(fat):
            found.append(start)
            start = fat[start]
        return found

    directory = b"".join(data[(s + 1) * sector:(s + 2) * sector]
                         for s in chain(struct.unpack_from("<I", data, 0x30)[0]))
    entries = [directory[i:i + 128] for i in range(0, len(directory), 128)]
    root_start, root_size = struct.unpack_from("<IQ", entries[0], 116)
    wanted = name.encode("utf-16-le")
    for entry in entries:
        length = struct.unpack_from("<H", entry, 64)[0]
        if entry[:max(length - 2, 0)] != wanted or entry[66] != 2:
            continue
        start, size = struct.unpack_from("<IQ", entry, 116)
        size &= 0xFFFFFFFF
        if size >= cutoff:
            places = [(s + 1) * sector + i for s in chain(start) for i in range(sector)]
            return places[:size], size
        minifat = []
        for s in chain(minifat_start):
            minifat += struct.unpack_from("<%dI" % (sector // 4), data, (s + 1) * sector)
        ministream = [(s + 1) * sector + i for s in chain(root_start) for i in range(sector)]
        places = []
        m = start
        while m < 0xFFFFFFFA and len(places) < size:
            places += ministream[m * mini:(m + 1) * mini]
            m = minifat[m]
        return places[:size], size
    sys.exit("package.py: no %r stream in the package" % name)


def _filetime(epoch):
    return (int(epoch) + 11644473600) * 10000000


def rewrite_summary(msi, codepage, epoch):
    """Summary information in `codepage`, its times `epoch` (seconds) when one is given."""
    with open(msi, "rb") as f:
        data = bytearray(f.read())
    places, size = _stream_places(bytes(data), "\x05SummaryInformation")
    stream = bytes(data[p] for p in places)
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    properties = []
    for i in range(count):
        pid, offset = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at = section + offset
        kind = struct.unpack_from("<I", stream, at)[0]
        if kind == 0x1E:  # VT_LPSTR: a length with the final NUL, then the bytes
            length = struct.unpack_from("<I", stream, at + 4)[0]
            value = stream[at + 8:at + 8 + length].rstrip(b"\0")
        elif kind == 0x40:  # VT_FILETIME
            value = struct.unpack_from("<Q", stream, at + 4)[0]
        elif kind == 0x02:  # VT_I2
            value = struct.unpack_from("<h", stream, at + 4)[0]
        elif kind == 0x03:  # VT_I4
            value = struct.unpack_from("<i", stream, at + 4)[0]
        else:
            sys.exit("package.py: summary property %d has type 0x%x" % (pid, kind))
        properties.append((pid, kind, value))
    body = b""
    table = b""
    for pid, kind, value in properties:
        if pid == 1:
            value = codepage if codepage < 32768 else codepage - 65536
        elif kind == 0x1E:
            # msitools writes these as UTF-8, whatever code page it declares.
            value = brand.codepage_bytes(value.decode("utf-8"), codepage)
        elif kind == 0x40 and pid in (12, 13) and epoch is not None:  # created, last saved
            value = _filetime(epoch)
        table += struct.pack("<II", pid, 8 + 8 * len(properties) + len(body))
        if kind == 0x1E:
            raw = value + b"\0"
            raw += b"\0" * (-len(raw) % 4)
            body += struct.pack("<II", kind, len(value) + 1) + raw
        elif kind == 0x40:
            body += struct.pack("<IQ", kind, value)
        elif kind == 0x02:
            body += struct.pack("<Ihxx", kind, value)
        else:
            body += struct.pack("<Ii", kind, value)
    new = stream[:section] + struct.pack("<II", 8 + len(table) + len(body), count) + table + body
    if len(new) > size:
        sys.exit("package.py: the summary information would grow, from %d to %d bytes" % (
            size, len(new)))
    new += b"\0" * (size - len(new))
    for place, byte in zip(places, new):
        data[place] = byte
    with open(msi, "wb") as f:
        f.write(data)


def main(argv):
    wxs, exe, text_file, out = (os.path.abspath(a) for a in argv[1:5])
    with open(text_file, encoding="utf-8") as f:
        text = json.load(f)
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    epoch = int(epoch) if epoch.isdigit() else None
    product_code, package_code = codes(exe, wxs, text_file)
    work = tempfile.mkdtemp(prefix="package-", dir=os.path.dirname(out))
    try:
        make(wxs, exe, text, product_code, package_code, epoch, work, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def make(wxs, exe, text, product_code, package_code, epoch, work, out):
    # wixl finds the executable beside the source; the copy carries the cabinet's file time.
    shutil.copyfile(exe, os.path.join(work, os.path.basename(exe)))
    shutil.copyfile(wxs, os.path.join(work, "package.wxs"))
    if epoch is not None:
        os.utime(os.path.join(work, os.path.basename(exe)), (epoch, epoch))
    msi = os.path.join(work, "package.msi")
    run("wixl", "-a", "x64", "-D", "ProductCode=" + product_code, "-o", msi, "package.wxs",
        cwd=work)
    upgrade = run("msiinfo", "export", msi, "Property").split("UpgradeCode\t")[1].split("\r")[0]
    # wixl's MajorUpgrade passes over an installed product of the same a.b.c (the fourth
    # number is one Windows Installer does not compare), which would leave both installed;
    # the rule that finds older products is widened to take that one too (Attributes 513:
    # migrate features, include the maximum).
    run("msibuild", msi,
        "-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
        "-q", "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, "
        "`ActionProperty`) VALUES ('%s', '%s', 513, 'WIX_UPGRADE_DETECTED')" % (
            upgrade, text["Version"]))
    add_choices(msi)
    put_text(msi, work, text["Codepage"], text)
    template = run("msiinfo", "suminfo", msi).split("Template: ")[1].split("\n")[0]
    run("msibuild", msi, "-s", text["ProductName"], text["Manufacturer"], template, package_code)
    rewrite_summary(msi, text["Codepage"], epoch)
    os.replace(msi, out)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
