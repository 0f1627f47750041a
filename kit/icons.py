"""The icon candidates a file offers, the choice for each of the four sizes, and the icons
written as the executable carries them."""

import io
import os
import sys
from dataclasses import dataclass

from .files import os_reason
from .tools import optipng, rsvg
from .images import Frame, Image, PNG_SIGNATURE, decode, frame_problem, frames_of, open_image
from .names import ICON_SIZES


def render(svg: bytes, size: int) -> tuple["Image.Image | None", str]:
    """(RGBA image, problem): an SVG drawn at `size` pixels. It is handed over on standard
    input, so that it can reach no file beside it. A drawing that fails, or that leaves
    every pixel clear, is a problem."""
    png, problem = rsvg.draw(svg, size)
    if problem:
        return None, problem
    if not png.startswith(PNG_SIGNATURE):
        return None, "rsvg-convert wrote no PNG"
    image, problem = decode(Frame(size, size, "PNG", png))
    if problem:
        return None, f"drawn at {size} pixels, {problem}"
    return image, ""


def icon_png(image: "Image.Image", work: str) -> tuple[bytes, str]:
    """(bytes, problem): an RGBA image as the icon directory declares it, 8-bit RGBA and not
    interlaced, with no chunk but its pixels, shrunk losslessly so that the same picture
    gives the same bytes on every build; then decoded again, so that nothing but a whole,
    visible image of its size is ever built in."""
    buffer = io.BytesIO()
    image.save(buffer, "PNG", optimize=True)
    path = os.path.join(work, "icon.png")
    with open(path, "wb") as f:
        f.write(buffer.getvalue())
    problem = optipng.shrink(path)
    if problem:
        return b"", problem
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    size = image.size[0]
    again, problem = decode(Frame(size, size, "PNG", data))
    if problem:
        return b"", f"the {size}-pixel image made from it {problem}"
    with open_image(data, "PNG") as check:
        if (check.mode, check.info.get("interlace", 0)) != (
            "RGBA",
            0,
        ) or again.tobytes() != image.tobytes():
            return b"", f"the {size}-pixel image made from it is not the picture as 8-bit RGBA"
    return data, ""


@dataclass
class Candidate:
    """One picture an icon entry or setting offers."""

    label: str
    any_purpose: bool
    source: str
    frame: Frame

    @property
    def width(self):
        return None if self.frame.form == "svg" else self.frame.width


def candidates_of(
    data: bytes, label: str, any_purpose: bool, source: str, read: tuple | None = None
) -> tuple[list["Candidate"], list[str], str]:
    """(candidates, notes, problem): what one file's bytes offer. An ICO offers each of its
    usable frames; any other file one picture. Only square images count, and none larger
    than MAX_PIXELS is ever decoded. `read` is what frames_of() already gave for `data`."""
    frames, notes, problem = read or frames_of(data)
    notes = list(notes)
    if problem:
        return [], notes, problem
    found = []
    for frame in frames:
        why = frame_problem(frame)
        if why:
            notes.append(f"{frame.where} {why}" if frame.where else why)
            continue
        found.append(
            Candidate(
                f"{label}, {frame.where}" if frame.where else label, any_purpose, source, frame
            )
        )
    if not found:
        return [], notes, "; ".join(notes)
    return found, notes, ""


def choose(pool: list["Candidate"], size: int) -> tuple["Candidate", str]:
    """The image for one icon size, and how it is made from it: an image of exactly that
    size as it is; else an SVG rendered; else the smallest larger image scaled down; else
    the largest scaled up. Ties go to the one listed first."""
    rasters = [c for c in pool if c.width is not None]
    exact = [c for c in rasters if c.width == size]
    if exact:
        return exact[0], "exact"
    svgs = [c for c in pool if c.width is None]
    if svgs:
        return svgs[0], "render"
    larger = [c for c in rasters if c.width > size]
    if larger:
        return min(larger, key=lambda c: c.width), "down"
    return max(rasters, key=lambda c: c.width), "up"


def picture(
    candidate: "Candidate", size: int, how: str, decoded: dict
) -> tuple["Image.Image | None", str]:
    """(RGBA image of `size` pixels, problem) from a candidate; `decoded` keeps each
    raster's pixels, so that no frame is decoded twice."""
    if how == "render":
        return render(candidate.frame.data, size)
    # Entries that name one file share its bytes, and so its decoded pixels.
    key = (id(candidate.frame.data), candidate.frame.start, candidate.frame.end)
    if key not in decoded:
        decoded[key] = decode(candidate.frame)
    image, problem = decoded[key]
    if problem:
        return None, problem
    if image.size != (size, size):
        image = image.resize((size, size), Image.LANCZOS)
    return image, ""


def make_icons(pool: list["Candidate"], out: str, work: str) -> tuple[list[str], list[str], str]:
    """Writes icon-SIZE.png for each size into `out`; returns (lines, warnings, problem),
    the lines telling per size which file it came from and how. A candidate that cannot be
    decoded or drawn is skipped with its reason and the choice made again without it."""
    lines = []
    warnings = []
    decoded = {}
    pool = list(pool)
    for size in ICON_SIZES:
        while True:
            if not pool:
                left = "; ".join(warnings)
                return lines, warnings, f"no icon is left that can be used ({left})"
            chosen, how = choose(pool, size)
            image, problem = picture(chosen, size, how, decoded)
            if not problem:
                data, problem = icon_png(image, work)
            if not problem:
                break
            warnings.append(f"{chosen.label} is skipped: {problem}")
            pool.remove(chosen)
        with open(os.path.join(out, f"icon-{size}.png"), "wb") as f:
            f.write(data)
        what = chosen.label
        if how == "render":
            lines.append(f"{size}: {what}, rendered")
            continue
        said = {"exact": "as it is", "down": "scaled down", "up": "scaled up"}[how]
        said = f"{chosen.width} pixels, {said}"
        lines.append(f"{size}: {what}, {said}")
        if how == "up":
            warnings.append(
                f"The {size}-pixel icon is scaled up from the {chosen.width}-pixel {what} and will "
                "look soft; list a larger image or an SVG, or set BRINDLEMOOR_ICON."
            )
    return lines, warnings, ""


def render_resources(folder: str) -> str:
    """Draws folder/icon.svg into folder/icon-SIZE.png at each size, shrunk losslessly as the
    icon directory declares them (8-bit RGBA, not interlaced); returns a problem or ""."""
    try:
        with open(os.path.join(folder, "icon.svg"), "rb") as f:
            svg = f.read()
    except OSError as error:
        return f"{folder}/icon.svg cannot be read: {os_reason(error)}"
    for size in ICON_SIZES:
        png, problem = rsvg.draw(svg, size)
        path = os.path.join(folder, f"icon-{size}.png")
        if not problem:
            try:
                with open(path, "wb") as f:
                    f.write(png)
            except OSError as error:
                problem = f"{path} cannot be written: {os_reason(error)}"
        problem = problem or optipng.shrink(path)
        if problem:
            return problem
    return ""


def main(argv: list[str]) -> int:
    """scripts/render-icons: resources/icon.svg to the icons the executable carries."""
    folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "resources")
    problem = render_resources(folder)
    if problem:
        print(f"render-icons: {problem}", file=sys.stderr)
        return 1
    for size in ICON_SIZES:
        path = os.path.join(folder, f"icon-{size}.png")
        print(f"{os.path.getsize(path):8d}  {path}")
    return 0
