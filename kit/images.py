"""Images: the kind by the bytes, the size by the header, the pixels by Pillow."""

import io
import re
import sys
import xml.parsers.expat
from dataclasses import dataclass, field

from .text import said


try:
    from PIL import Image, ImageOps
except ImportError:  # told to the user where an image is read, with how to get it
    Image = ImageOps = None

# A small file can declare an image of gigabytes; nothing is decoded beyond this.
MAX_PIXELS = 4096

# An ICO's directory can list 65,535 frames and a manifest any number of icons; beyond
# these, the rest are passed over with a warning. Real favicons have at most a dozen
# frames and real manifests a few dozen icons.
MAX_FRAMES = 64

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

KINDS = "PNG, ICO, CUR, BMP, WebP, JPEG, GIF or SVG"

# Each raster kind and the only Pillow decoder it is handed to: the bytes decide the kind,
# never a decoder that happens to accept them.
_DECODERS = {"png": "PNG", "bmp": "BMP", "webp": "WEBP", "jpeg": "JPEG", "gif": "GIF"}


def _svg_root(head):
    """Whether the first element of an XML text is <svg>: an SVG file, not a page that
    holds one. An XML declaration, processing instructions, comments and a DOCTYPE (with
    an internal subset in brackets, as drawing programs write it) may come first."""
    head = head.lstrip(b"\xef\xbb\xbf")
    while True:
        head = head.lstrip(b" \t\r\n")
        if head.startswith(b"<!DOCTYPE") or head.startswith(b"<!doctype"):
            end = _doctype_end(head)
            if end < 0:
                return False
            head = head[end:]
            continue
        for start, end in ((b"<?", b"?>"), (b"<!--", b"-->")):
            if head.startswith(start):
                cut = head.find(end)
                if cut < 0:
                    return False
                head = head[cut + len(end) :]
                break
        else:
            return re.match(rb"<(svg:)?svg[\s>/]", head) is not None


def _doctype_end(text):
    """Where a DOCTYPE ends: the first ">" outside quotes and outside its [subset]."""
    depth = 0
    quote = None
    for at in range(len(text)):
        c = text[at : at + 1]
        if quote:
            if c == quote:
                quote = None
        elif c in (b'"', b"'"):
            quote = c
        elif c == b"[":
            depth += 1
        elif c == b"]":
            depth = max(depth - 1, 0)
        elif c == b">" and depth == 0:
            return at + 1
    return -1


def image_kind(data: bytes) -> str:
    """ "png", "ico", "cur", "bmp", "webp", "jpeg", "gif", "svg" or "", by the file's first
    bytes alone."""
    if data.startswith(PNG_SIGNATURE):
        return "png"
    if data[:4] in (b"\0\0\1\0", b"\0\0\2\0") and len(data) >= 6 and data[4:6] != b"\0\0":
        return "ico" if data[2] == 1 else "cur"
    if data[:2] == b"BM" and len(data) >= 26:
        return "bmp"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    if data[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if _svg_root(data[:65536]):
        return "svg"
    return ""


@dataclass(frozen=True)
class Frame:
    """One picture a file offers: its size from its own header and where its bytes lie.
    `form` is "svg", "dib" (an ICO or CUR frame in the bitmap form) or a Pillow format."""

    width: int
    height: int
    form: str
    data: bytes = field(repr=False)
    start: int = 0
    end: int = 0
    where: str = ""

    def body(self):
        return self.data[self.start : self.end or len(self.data)]


# What Pillow's decoders raise on a file they cannot read: each plugin raises what its own
# parsing meets, and a decompression bomb its own error. Each means "skip this image".
if Image is not None:
    _DECODE_ERRORS = (
        OSError,
        SyntaxError,
        ValueError,
        EOFError,
        IndexError,
        KeyError,
        TypeError,
        ZeroDivisionError,
        MemoryError,
        OverflowError,
        Image.DecompressionBombError,
    )
    # Pillow's own bomb guard would refuse a large header before its size can be read and
    # named; decode() checks the sides against MAX_PIXELS first, which is stricter.
    Image.MAX_IMAGE_PIXELS = None
else:
    _DECODE_ERRORS = (OSError,)


def pillow_missing() -> str:
    """What to do when Pillow is missing, or "" when it is there."""
    if Image is not None:
        return ""
    return (
        f"Pillow is not installed for {sys.executable} (Debian package python3-pil; "
        "scripts/deps installs it)"
    )


def open_image(body: bytes, decoder: str) -> "Image.Image":
    """A Pillow image of `body`, its header read and nothing decoded yet."""
    return Image.open(io.BytesIO(body), formats=[decoder])


def frames_of(data: bytes) -> tuple[list["Frame"], list[str], str]:
    """(frames, notes, problem): the pictures a file offers, by their headers alone. A
    file whose kind the bytes do not tell, or that offers no frame, has a problem; the
    notes say which frames of an ICO were passed over and why."""
    kind = image_kind(data)
    if not kind:
        return [], [], f"it is not a {KINDS} image"
    if kind == "svg":
        problem = xml_problem(data)
        return ([], [], problem) if problem else ([Frame(0, 0, "svg", data)], [], "")
    missing = pillow_missing()
    if missing:
        return [], [], missing
    if kind in ("ico", "cur"):
        return ico_frames(data)
    try:
        with open_image(data, _DECODERS[kind]) as image:
            width, height = image.size
    except _DECODE_ERRORS as error:
        return [], [], f"its {kind.upper()} header cannot be read: {_said(error)}"
    return [Frame(width, height, _DECODERS[kind], data)], [], ""


def xml_problem(data: bytes) -> str:
    """Why an SVG is not a well-formed XML document, as a browser's XML parser finds: a file
    cut off, a tag left open, or entities that expand far beyond the file (expat refuses
    such amplification itself). No external entity or DTD is ever read."""
    parser = xml.parsers.expat.ParserCreate()
    parser.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_NEVER)
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as error:
        return f"it is not well-formed XML: {said(error)}"
    return ""


def ico_frames(data: bytes) -> tuple[list["Frame"], list[str], str]:
    """The frames of an ICO or CUR file. A frame's size comes from its own header (the
    PNG's, the bitmap's BITMAPINFOHEADER), never from the directory, whose bytes say 0 for
    256 and may lie. A frame that cannot be used is a note, not the end of the file."""
    count = int.from_bytes(data[4:6], "little")
    notes = []
    if count > MAX_FRAMES:
        notes.append(f"only the first {MAX_FRAMES} of its {count} frames are looked at")
        count = MAX_FRAMES
    if len(data) < 6 + 16 * count:
        return [], notes, "its directory is cut off"
    frames = []
    for index in range(count):
        frame = _ico_frame(data, index)
        if isinstance(frame, str):
            notes.append(frame)
        else:
            frames.append(frame)
    if not frames:
        return [], notes, f'it has no frame that can be read ({"; ".join(notes) or "none"})'
    return frames, notes, ""


def _ico_frame(data: bytes, index: int) -> "Frame | str":
    """The frame that directory entry `index` names, or a note on why it cannot be used."""
    entry = data[6 + 16 * index : 6 + 16 * index + 16]
    length = int.from_bytes(entry[8:12], "little")
    offset = int.from_bytes(entry[12:16], "little")
    is_png = data[offset : offset + 8] == PNG_SIGNATURE
    where = f'frame {index + 1} ({"PNG" if is_png else "bitmap"})'
    if offset >= len(data) or length < 40:
        return f"{where} lies outside the file"
    if is_png:
        body = data[offset : offset + length]
        try:
            with open_image(body, "PNG") as image:
                width, height = image.size
        except _DECODE_ERRORS as error:
            return f"{where}: {_said(error)}"
        return Frame(width, height, "PNG", data, offset, offset + length, where)
    header = _dib_header(data, offset)
    if header is None:
        return f"{where} is neither a PNG nor a bitmap"
    # Its header's size must be the size of the colours that follow it within the frame's
    # own bytes; a header that declares more describes a picture that is not there.
    stride = (header["width"] * header["bits"] + 31) // 32 * 4
    needed = header["palette"] + stride * header["height"]
    if offset + needed > min(offset + length, len(data)):
        return (
            f'{where} declares {header["width"]} by {header["height"]} pixels, '
            f"which its {min(length, len(data) - offset)} bytes cannot hold; skipped"
        )
    return Frame(header["width"], header["height"], "dib", data, offset, offset + length, where)


def _dib_header(data, offset):
    """The fields of an ICO frame's BITMAPINFOHEADER (or a later version of it) that say
    where its colours and its mask lie, or None. Its height counts colours and mask."""
    size = int.from_bytes(data[offset : offset + 4], "little")
    if size not in (40, 52, 56, 108, 124) or offset + size > len(data):
        return None
    width = int.from_bytes(data[offset + 4 : offset + 8], "little", signed=True)
    height = int.from_bytes(data[offset + 8 : offset + 12], "little", signed=True)
    bits = int.from_bytes(data[offset + 14 : offset + 16], "little")
    compression = int.from_bytes(data[offset + 16 : offset + 20], "little")
    used = int.from_bytes(data[offset + 32 : offset + 36], "little")
    if bits not in (1, 4, 8, 16, 24, 32) or width <= 0 or height == 0:
        return None
    colours = (used or 1 << bits) if bits <= 8 else 0
    if colours > 256:
        return None
    masks = 12 if compression == 3 and size == 40 else 0
    return {
        "size": size,
        "width": width,
        "height": abs(height) // 2,
        "bits": bits,
        "palette": size + masks + 4 * colours,
    }


def frame_problem(frame: "Frame") -> str:
    """Why a frame cannot be an icon, by its header: "" for a square one no larger than
    MAX_PIXELS a side."""
    if frame.form == "svg":
        return ""
    if frame.width <= 0 or frame.height <= 0:
        return "it declares an empty image"
    if frame.width > MAX_PIXELS or frame.height > MAX_PIXELS:
        return (
            f"it declares {frame.width} by {frame.height} pixels, more than {MAX_PIXELS} by "
            f"{MAX_PIXELS}"
        )
    if frame.width != frame.height:
        return f"it is {frame.width} by {frame.height} pixels, not square"
    return ""


def _said(error):
    """A decoder's error as a reason: Pillow's own words, but for the two it says badly."""
    if Image is not None and isinstance(error, Image.UnidentifiedImageError):
        return "its bytes are not an image the decoder reads"
    if "truncated" in str(error).lower():
        return "the file is cut off"
    return said(error)


def decode(frame: "Frame") -> tuple["Image.Image | None", str]:
    """(RGBA image, problem): a raster frame's pixels, decoded in full. A picture that is
    wholly transparent is refused: it would be an icon nobody can see."""
    missing = pillow_missing() or frame_problem(frame)
    if missing:
        return None, missing
    try:
        image = _decode_dib(frame) if frame.form == "dib" else _decode_file(frame)
    except _DECODE_ERRORS as error:
        return None, f"it cannot be decoded: {_said(error)}"
    if isinstance(image, str):
        return None, image
    if image.size != (frame.width, frame.height):
        return None, (
            f"it decodes to {image.width} by {image.height} pixels, not the "
            f"{frame.width} by {frame.height} its header says"
        )
    if image.getextrema()[3][1] == 0:
        return None, "it is wholly transparent"
    return image, ""


def _decode_file(frame):
    body = frame.body()
    if frame.form == "PNG":
        # verify() checks every chunk's checksum, which decoding alone passes over.
        with open_image(body, "PNG") as image:
            image.verify()
    with open_image(body, frame.form) as image:
        if image.mode in ("P", "PA") and image.palette is None:
            return "it is a palette image without its palette"
        image.seek(0)  # an animated GIF, WebP or PNG shows its first frame where it stands
        image.load()
        if frame.form == "JPEG":
            image = ImageOps.exif_transpose(image)
        return _rgba(image)


def _rgba(image):
    if image.mode in ("I", "I;16", "I;16B", "I;16L"):
        # 16-bit grey: Pillow's conversion would clip it, not scale it.
        image = image.point(lambda v: v * (1 / 256)).convert("L")
    return image.convert("RGBA")


def _decode_dib(frame):
    """An ICO or CUR bitmap frame: the colours through Pillow's BMP decoder, as a BMP file
    with the frame's header and half its height; then the transparency. A 32-bit frame
    carries its own alpha; otherwise, and where that alpha is all zero, the AND mask that
    follows the colours says which pixels are clear, when the frame's declared size covers
    it. Many favicon writers leave the mask out of that size; such a frame is read as its
    header says and shown without a mask, as browsers show it."""
    data, offset = frame.data, frame.start
    header = _dib_header(data, offset)
    stride = (frame.width * header["bits"] + 31) // 32 * 4
    colours_end = offset + header["palette"] + stride * frame.height
    if colours_end > len(data):
        return "its bitmap is cut off"
    info = bytearray(data[offset : offset + header["size"]])
    info[8:12] = frame.height.to_bytes(4, "little", signed=True)
    pixels = data[offset + header["size"] : colours_end]
    bmp = (
        b"BM"
        + (14 + len(info) + len(pixels)).to_bytes(4, "little")
        + b"\0\0\0\0"
        + (14 + header["palette"]).to_bytes(4, "little")
        + bytes(info)
        + pixels
    )
    with open_image(bmp, "BMP") as image:
        image.load()
        picture = image.convert("RGBA")
    alpha = None
    if header["bits"] == 32:
        raw = data[colours_end - stride * frame.height : colours_end][3::4]
        if any(raw):
            alpha = Image.frombuffer("L", picture.size, raw, "raw", "L", 0, -1)
    mask_stride = (frame.width + 31) // 32 * 4
    mask_end = colours_end + mask_stride * frame.height
    if alpha is None and mask_end <= min(frame.end, len(data)):
        alpha = Image.frombuffer(
            "1", picture.size, data[colours_end:mask_end], "raw", ("1;I", mask_stride, -1)
        ).convert("L")
    if alpha is not None:
        picture.putalpha(alpha)
    return picture
