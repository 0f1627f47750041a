"""optipng, which shrinks a PNG losslessly."""

from . import ToolMissing, run


def shrink(path: str) -> str:
    """Rewrites the PNG at `path` as small as optipng makes it, keeping 8-bit RGBA, not
    interlaced and with no chunk but its pixels; returns a problem or ""."""
    try:
        return run("optipng", "optipng", "-quiet", "-strip", "all", "-o7", "-i0", "-nx", path)[1]
    except ToolMissing as missing:
        return str(missing)
