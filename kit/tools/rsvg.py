"""librsvg's rsvg-convert, which draws an SVG."""

from . import ToolMissing, run

# One drawing gets this long; a drawing made to take longer is skipped.
RENDER_SECONDS = 60


def draw(svg: bytes, size: int) -> tuple[bytes, str]:
    """(PNG bytes, problem): the SVG drawn at `size` by `size` pixels. It is handed over on
    standard input, so that it can reach no file beside it."""
    try:
        return run(
            "rsvg-convert",
            "librsvg2-bin",
            "--width",
            str(size),
            "--height",
            str(size),
            "--format",
            "png",
            stdin=svg,
            seconds=RENDER_SECONDS,
        )
    except ToolMissing as missing:
        return b"", str(missing)
