"""Small images the tests write and read back: PNGs of one colour in every form the
decoders meet, ICO and CUR files, bitmap frames, SVGs, and the colour in the middle of an
icon the build made, so that which source each size came from is told by its colour."""

import io
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
import kit.images  # noqa: E402


ADAM7 = (
    (0, 0, 8, 8),
    (4, 0, 8, 8),
    (0, 4, 4, 8),
    (2, 0, 4, 4),
    (0, 2, 2, 4),
    (1, 0, 2, 2),
    (0, 1, 1, 2),
)


def png(
    width, colour, height=None, kind=6, interlace=0, depth=8, extra=b"", palette=True, row_filter=0
):
    """A PNG of one colour (0xRRGGBBAA): RGBA by default, RGB (kind 2), grey (kind 0), grey
    and alpha (kind 4) or a palette (kind 3, its PLTE left out unless `palette`); 8 or 16
    bits a channel; Adam7-interlaced with `interlace`; `extra` chunks after the header;
    each row's filter type `row_filter` (0, none; above 4, one no decoder knows)."""
    height = height or width
    r, g, b, a = colour.to_bytes(4, "big")
    pixel = {
        6: bytes([r, g, b, a]),
        2: bytes([r, g, b]),
        0: bytes([r]),
        4: bytes([r, a]),
        3: b"\0",
    }[kind]
    if depth == 16:
        pixel = bytes(v for v in pixel for _ in range(2))
    if interlace:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
            if w and h:
                raw += (bytes([row_filter]) + pixel * w) * h
    else:
        raw = (bytes([row_filter]) + pixel * width) * height
    header = struct.pack(">IIBBBBB", width, height, depth, kind, 0, 0, interlace)
    if kind == 3 and palette:
        extra = chunk(b"PLTE", bytes([r, g, b])) + chunk(b"tRNS", bytes([a])) + extra
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + extra
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))


def bmp_frame(width, colour, bits=32, mask=True, clear_right=False, alpha=True):
    """An ICO frame in the bitmap form: a BITMAPINFOHEADER image of one colour at 1, 4, 8,
    24 or 32 bits a pixel, then its AND mask unless `mask` is false (as favicon writers
    that leave it out of the frame write it). With `clear_right`, the mask makes the right
    half clear; without `alpha`, a 32-bit frame's alpha bytes are all zero, as old ones are."""
    r, g, b, a = colour.to_bytes(4, "big")
    palette = b""
    if bits <= 8:
        palette = bytes([b, g, r, 0]) + b"\0" * 4 * ((1 << bits) - 1)
        row = b"\0" * ((width * bits + 31) // 32 * 4)
    elif bits == 24:
        row = bytes([b, g, r]) * width
        row += b"\0" * (-len(row) % 4)
    else:
        row = bytes([b, g, r, a if alpha else 0]) * width
    header = struct.pack(
        "<IiiHHIIiiII", 40, width, width * 2, 1, bits, 0, 0, 0, 0, 1 << bits if bits <= 8 else 0, 0
    )
    mask_stride = ((width + 31) // 32) * 4
    mask_row = bytes(mask_stride)
    if clear_right:
        half = bytearray(mask_stride)
        for x in range(width // 2, width):
            half[x // 8] |= 0x80 >> (x % 8)
        mask_row = bytes(half)
    return header + palette + row * width + (mask_row * width if mask else b"")


def declared(width, height):
    """A PNG whose sound header declares `width` by `height` pixels, with a tiny body."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(b"\0"))
        + chunk(b"IEND", b"")
    )


def pillow(colour, size, form, **options):
    """An image of one colour in a form Pillow writes (JPEG, GIF, BMP, WebP, ...)."""
    from PIL import Image

    r, g, b, a = colour.to_bytes(4, "big")
    image = Image.new("RGBA", (size, size), (r, g, b, a))
    if form in ("JPEG", "BMP"):
        image = image.convert("RGB")
    if form == "GIF":
        image = image.convert("P")
    out = io.BytesIO()
    image.save(out, form, **options)
    return out.getvalue()


def ico(frames):
    """An ICO file of (width, data) frames."""
    out = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    bodies = b""
    for width, data in frames:
        out += struct.pack(
            "<BBBBHHII", width % 256, width % 256, 0, 0, 1, 32, len(data), offset + len(bodies)
        )
        bodies += data
    return out + bodies


def svg(colour):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
        '<rect width="10" height="10" fill="#%06X"/></svg>\n' % (colour >> 8)
    ).encode()


def middle(path):
    """The colour (0xRRGGBBAA) in the middle of an 8-bit RGBA PNG, and its width."""
    with open(path, "rb") as f:
        data = f.read()
    width, height, depth, kind, interlace = struct.unpack(">IIBBxxB", data[16:29])
    assert data[12:16] == b"IHDR" and (depth, kind, interlace) == (8, 6, 0), path
    at, idat = 8, b""
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at : at + 8])
        if tag == b"IDAT":
            idat += data[at + 8 : at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                near = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + near) & 255
        rows.append(line)
        previous = line
    line = rows[height // 2]
    return int.from_bytes(line[width // 2 * 4 : width // 2 * 4 + 4], "big"), width


RED, GREEN, BLUE, GOLD, GREY = 0xCC2200FF, 0x22AA44FF, 0x1E90FFFF, 0xFFD700FF, 0x808080FF


def decoded(data):
    """(colour in the middle of each usable frame, notes, problem) of a file's bytes, as the
    build reads it."""
    frames, notes, problem = kit.images.frames_of(data)
    colours = []
    for frame in frames:
        image, why = kit.images.decode(frame)
        if why:
            notes.append(why)
            continue
        r, g, b, a = image.getpixel((image.width // 2, image.height // 2))
        colours.append(r << 24 | g << 16 | b << 8 | a)
    return colours, notes, problem


def apng(first, second, size):
    from PIL import Image

    frames = [Image.new("RGBA", (size, size), tuple(c.to_bytes(4, "big"))) for c in (first, second)]
    out = io.BytesIO()
    frames[0].save(out, "PNG", save_all=True, append_images=frames[1:])
    return out.getvalue()


def cur(frames):
    data = bytearray(ico(frames))
    data[2] = 2
    return bytes(data)


def entity_bomb():
    """An SVG whose one entity expands to a billion characters."""
    entities = '<!ENTITY a0 "%s">' % ("a" * 10) + "".join(
        '<!ENTITY a%d "%s">' % (level, "&a%d;" % (level - 1) * 10) for level in range(1, 9)
    )
    return (
        '<?xml version="1.0"?><!DOCTYPE svg [%s]><svg xmlns="http://www.w3.org/2000/svg">'
        "<text>&a8;</text></svg>" % entities
    ).encode()
