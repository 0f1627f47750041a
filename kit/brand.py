"""The whole brand from the BRINDLEMOOR_* settings and, when one is named, a manifest."""

import os
from dataclasses import dataclass

from .address import ADDRESS_RULE, address_problem, c_literal
from .files import ICON_LIMIT, read_file
from .icons import ICON_SIZES, Candidate, candidates_of, make_icons
from .images import KINDS
from .manifest import json_string, manifest_icons, read_manifest, resolve_start
from .settings import DEFAULTS
from .text import (
    PACKAGE_CODEPAGES,
    TEXT_RULE,
    fold_word,
    formatted_text,
    name_problem,
    package_codepage,
    rc_string,
    shortcut_name,
    shown,
    switch_problem,
    switch_value,
    text_problem,
    version_problem,
    xml_text,
)


@dataclass(frozen=True)
class PackageText:
    """What a package says, in the one code page that holds all of it (0: none does)."""

    codepage: int
    product_name: str
    manufacturer: str
    shortcut_name: str
    downgrade_message: str
    version: str

    def as_json(self) -> dict:
        """As kit.package reads it from package.json."""
        return {
            "Codepage": self.codepage,
            "ProductName": self.product_name,
            "Manufacturer": self.manufacturer,
            "ShortcutName": self.shortcut_name,
            "DowngradeMessage": self.downgrade_message,
            "Version": self.version,
        }


@dataclass
class Brand:
    """A brand that passed every rule: the brand* values CMake includes, the packages' text,
    the lines to show, the warnings, the files it was read from, and its four icons."""

    values: dict
    package: PackageText
    status: list
    warnings: list
    inputs: list
    icons: dict


def _file_candidates(path, label):
    """(candidates, notes, problem) of one local image file."""
    data, problem = read_file(path, ICON_LIMIT)
    if problem:
        return [], [], problem
    offered, notes, problem = candidates_of(data, label, True, path)
    return offered, notes, f"{path}: {problem}" if problem else ""


def icon_setting(path: str) -> tuple[list[Candidate], list[str], str]:
    """(candidates, notes, problem) that BRINDLEMOOR_ICON gives: a folder of
    icon-16/32/48/256.png, or one image file of any kind the kit reads. Any fault in what
    the user named is a refusal; an ICO frame passed over is a note, never silent."""
    label = "BRINDLEMOOR_ICON"
    if os.path.isdir(path):
        pool = []
        for size in ICON_SIZES:
            member = os.path.join(path, f"icon-{size}.png")
            if not os.path.isfile(member):
                return (
                    [],
                    [],
                    (f"{label} is {shown(path)}, a folder in which there is no file {member}"),
                )
            offered, _, why = _file_candidates(member, member)
            if why:
                return [], [], f"{label} is {shown(path)}, a folder in which {why}"
            pool.extend(offered)
        return pool, [], ""
    offered, notes, why = _file_candidates(path, f"{label} ({path})")
    if why:
        return (
            [],
            notes,
            (
                f"{label} is {shown(path)}, which is neither a folder holding "
                "icon-16.png, "
                f"icon-32.png, icon-48.png and icon-256.png nor a usable image: {why}"
            ),
        )
    return offered, [f"{label} ({path}): {note} is skipped" for note in notes], ""


@dataclass(frozen=True)
class Sourced:
    """A value and where it came from, as a message names it."""

    value: str
    source: str


class Refused(Exception):
    """A brand that breaks a rule; the message names the setting, the value and the rule."""


@dataclass
class Given:
    """What the settings and the manifest say, before any choice is made."""

    settings: dict[str, str]
    manifest: dict
    manifest_file: str
    manifest_url: str
    texts: dict[str, str]  # the manifest's name, short_name and start_url, stripped

    def setting(self, variable: str) -> str:
        return self.settings.get(variable, "")

    def from_manifest(self, member: str, value: str) -> Sourced:
        return Sourced(value, f'"{member}" of {self.manifest_file}')


def chosen(given: Given, variable: str, *fallbacks: Sourced) -> Sourced:
    """The setting as given; else the first fallback that has a value."""
    if given.setting(variable):
        return Sourced(given.setting(variable), variable)
    return next(f for f in fallbacks if f.value)


def make_brand(settings: dict[str, str], source_dir: str, work: str) -> tuple[Brand | None, str]:
    """Every value of the brand, the lines to show, the warnings, the files it was read
    from; or a problem. `settings` maps each BRINDLEMOOR_* name to its text ("" = unset)."""
    warnings: list[str] = []
    try:
        given = read_given(settings)
        url = choose_address(given)
        name = choose_name(given)
        display = choose_display(given, warnings)
        publisher = chosen(given, "BRINDLEMOOR_PUBLISHER", Sourced(display.value, "the default"))
        version = chosen(
            given, "BRINDLEMOOR_VERSION", Sourced(DEFAULTS["BRINDLEMOOR_VERSION"], "the default")
        )
        desktop = chosen(given, "BRINDLEMOOR_DESKTOP_SHORTCUT", Sourced("OFF", "the default"))
        startup = chosen(given, "BRINDLEMOOR_START_AT_LOGIN", Sourced("OFF", "the default"))
        check_rules(
            given,
            (
                (name, name_problem),
                (display, text_problem),
                (publisher, text_problem),
                (version, version_problem),
                (desktop, switch_problem),
                (startup, switch_problem),
            ),
        )
        icons, lines, inputs = choose_icons(given, source_dir, work, warnings)
    except Refused as refusal:
        return None, str(refusal)
    values = brand_values(
        url.value,
        name.value,
        display.value,
        publisher.value,
        version.value,
        desktop.value,
        startup.value,
    )
    package = package_text(values)
    values["packageCodepage"] = str(package.codepage)
    values["packageCodepages"] = (
        f'{", ".join(str(c) for c in PACKAGE_CODEPAGES[:-1])} and ' f"{PACKAGE_CODEPAGES[-1]}"
    )
    return (
        Brand(
            values,
            package,
            status_lines(values, url, lines, package.codepage),
            warnings,
            inputs,
            icons,
        ),
        "",
    )


def read_given(settings: dict[str, str]) -> Given:
    """The manifest a setting names, read, and the address it is served from, checked."""
    manifest, manifest_file = {}, ""
    if settings.get("BRINDLEMOOR_MANIFEST"):
        manifest_file = os.path.abspath(settings["BRINDLEMOOR_MANIFEST"])
        manifest, problem = read_manifest(manifest_file)
        if problem:
            raise Refused(problem)
    manifest_url = settings.get("BRINDLEMOOR_MANIFEST_URL", "")
    problem = address_problem(manifest_url) if manifest_url else ""
    if problem:
        raise Refused(
            f"BRINDLEMOOR_MANIFEST_URL is {shown(manifest_url)}, which is not "
            f"{ADDRESS_RULE}: {problem}."
        )
    texts = {}
    for member in ("name", "short_name", "start_url"):
        texts[member], problem = json_string(manifest, member, manifest_file)
        if problem:
            raise Refused(problem + ".")
        texts[member] = texts[member].strip()
    return Given(settings, manifest, manifest_file, manifest_url, texts)


def choose_address(given: Given) -> Sourced:
    """BRINDLEMOOR_APP_URL wins; then start_url, resolved as a browser does; then the
    default, unless a manifest without start_url leaves the address unknown."""
    url = Sourced(given.setting("BRINDLEMOOR_APP_URL"), "BRINDLEMOOR_APP_URL")
    start = given.texts["start_url"]
    if not url.value and start:
        source = f'"start_url" of {given.manifest_file}'
        resolved, problem = resolve_start(start, given.manifest_url, source)
        if problem:
            raise Refused(problem + ".")
        if given.manifest_url and resolved != start:
            source += ", resolved against BRINDLEMOOR_MANIFEST_URL"
        url = Sourced(resolved, source)
    elif not url.value and given.manifest_file:
        raise Refused(
            f"{given.manifest_file} has no start_url, so the address to open is "
            "unknown: set BRINDLEMOOR_APP_URL."
        )
    elif not url.value:
        url = Sourced(DEFAULTS["BRINDLEMOOR_APP_URL"], "the default")
    problem = address_problem(url.value)
    if problem:
        raise Refused(
            f"{url.source} is {shown(url.value)}, which is not {ADDRESS_RULE}: {problem}."
        )
    return url


def choose_name(given: Given) -> Sourced:
    """BRINDLEMOOR_NAME, else folded from the manifest's short_name or name, else from
    BRINDLEMOOR_DISPLAY_NAME, so that a brand never silently keeps the default's folder and
    file names."""
    field = "short_name" if given.texts["short_name"] else "name"
    word_text = given.from_manifest(field, given.texts[field])
    if not word_text.value and given.setting("BRINDLEMOOR_DISPLAY_NAME"):
        word_text = Sourced(given.setting("BRINDLEMOOR_DISPLAY_NAME"), "BRINDLEMOOR_DISPLAY_NAME")
    word = ""
    if word_text.value and not given.setting("BRINDLEMOOR_NAME"):
        word = fold_word(word_text.value)
        if not word:
            raise Refused(
                f"{word_text.source} is {shown(word_text.value)}, which holds no Latin "
                "letter or digit to make the one-word name of; set BRINDLEMOOR_NAME."
            )
    if word and word_text.source == "BRINDLEMOOR_DISPLAY_NAME":
        return Sourced(word, "BRINDLEMOOR_DISPLAY_NAME, folded")
    said_field = field + (" (or name)" if field == "short_name" else "")
    return chosen(
        given,
        "BRINDLEMOOR_NAME",
        given.from_manifest(said_field, word),
        Sourced(DEFAULTS["BRINDLEMOOR_NAME"], "the default"),
    )


def choose_display(given: Given, warnings: list[str]) -> Sourced:
    """BRINDLEMOOR_DISPLAY_NAME, else the manifest's name, else the default. Where a name is
    too long to show, browsers show short_name; so does the launcher."""
    display = chosen(
        given,
        "BRINDLEMOOR_DISPLAY_NAME",
        given.from_manifest("name", given.texts["name"]),
        Sourced(DEFAULTS["BRINDLEMOOR_DISPLAY_NAME"], "the default"),
    )
    short = given.texts["short_name"]
    if (
        display.source.startswith('"name"')
        and text_problem(display.value)
        and short
        and not text_problem(short)
    ):
        warnings.append(
            f'"name" of {given.manifest_file} is not {TEXT_RULE}; its "short_name" '
            f"{shown(short)} is the display name (set BRINDLEMOOR_DISPLAY_NAME to "
            "choose another)"
        )
        return given.from_manifest("short_name", short)
    return display


def check_rules(given: Given, checks) -> None:
    """Refuses the first value that breaks its rule, naming where it came from."""
    for value, rule in checks:
        broken = rule(value.value)
        if broken:
            hint = ""
            if value.source.startswith('"') and rule is text_problem:
                hint = (
                    " Set BRINDLEMOOR_DISPLAY_NAME (and BRINDLEMOOR_PUBLISHER) to the name "
                    f"to show, or edit {given.manifest_file}."
                )
            raise Refused(f"{value.source} is {shown(value.value)}, which is not {broken}.{hint}")


def icon_pool(given: Given, source_dir: str, warnings: list[str]) -> tuple[list, list[str]]:
    """The candidates to choose the icons from, and the files they come from:
    BRINDLEMOOR_ICON, else the manifest's icons, else the committed artwork."""
    icon = given.setting("BRINDLEMOOR_ICON")
    if icon:
        icon = os.path.abspath(icon)
        pool, notes, problem = icon_setting(icon)
        warnings.extend(notes)
        if problem:
            raise Refused(problem + ".")
        return pool, [icon]
    if given.manifest_file:
        pool, skipped = manifest_icons(given.manifest, given.manifest_file, given.manifest_url)
        warnings.extend(skipped)
        pool = [c for c in pool if c.any_purpose] or pool
        if not pool:
            raise Refused(_no_icon(given.manifest_file, source_dir, ""))
        return pool, []
    pool, _, problem = icon_setting(os.path.join(source_dir, "resources"))
    if problem:
        raise Refused(problem + ".")
    return pool, []


def choose_icons(
    given: Given, source_dir: str, work: str, warnings: list[str]
) -> tuple[dict, list[str], list[str]]:
    """The four icons made into work/icons, the lines that say how, and every file read."""
    pool, named = icon_pool(given, source_dir, warnings)
    inputs = [given.manifest_file] if given.manifest_file else []
    inputs += named
    inputs.extend(sorted({c.source for c in pool if os.path.isabs(c.source)} - set(inputs)))
    icons = os.path.join(work, "icons")
    os.makedirs(icons)
    lines, skipped, problem = make_icons(pool, icons, work)
    warnings.extend(skipped)
    if problem:
        if given.manifest_file and not named:
            raise Refused(_no_icon(given.manifest_file, source_dir, problem))
        raise Refused(f'{"BRINDLEMOOR_ICON" if named else "the default icon"}: {problem}.')
    return {size: os.path.join(icons, f"icon-{size}.png") for size in ICON_SIZES}, lines, inputs


def brand_values(
    url: str, name: str, display: str, publisher: str, version: str, desktop: str, startup: str
) -> dict[str, str]:
    """The brand* values CMake includes, each in the form its consumer reads."""
    parts = version.split(".")
    return {
        "brandUrl": url,
        "brandUrlC": c_literal(url),
        "brandName": name,
        "brandDisplayName": display,
        "brandPublisher": publisher,
        "brandVersion": version,
        "brandVersionMajor": parts[0],
        "brandVersionMinor": parts[1],
        "brandVersionPatch": parts[2],
        "brandVersionTweak": parts[3],
        "brandShortVersion": ".".join(parts[:3]),
        "brandShortcutName": shortcut_name(display, name),
        "brandUrlXml": xml_text(url),
        "brandDesktopShortcut": switch_value(desktop),
        "brandStartAtLogin": switch_value(startup),
        "rcDisplayName": rc_string(display),
        "rcPublisher": rc_string(publisher),
    }


def package_text(values: dict[str, str]) -> PackageText:
    """What the packages say, in the first code page that holds all of it."""
    display, publisher = values["brandDisplayName"], values["brandPublisher"]
    downgrade = (
        f"A newer version of {formatted_text(display)} is already installed; remove it "
        "first to install this older one."
    )
    codepage = package_codepage([display, publisher, values["brandShortcutName"], downgrade])
    return PackageText(
        codepage, display, publisher, values["brandShortcutName"], downgrade, values["brandVersion"]
    )


def status_lines(
    values: dict[str, str], url: Sourced, icon_lines: list[str], codepage: int
) -> list[str]:
    """What the configuration says of the brand it made."""
    lines = [
        f'Brand: {values["brandDisplayName"]} ({values["brandName"]}.exe) '
        f'{values["brandVersion"]} by {values["brandPublisher"]}',
        f"  address {url.value} (from {url.source})",
        f'  shortcut "{values["brandShortcutName"]}.lnk"',
        "  packages: desktop shortcut "
        f'{"on" if values["brandDesktopShortcut"] == "1" else "off"} '
        "(BRINDLEMOOR_DESKTOP_SHORTCUT), start at "
        f'sign-in {"on" if values["brandStartAtLogin"] == "1" else "off"} '
        "(BRINDLEMOOR_START_AT_LOGIN) unless the msiexec command line "
        "or an earlier install says otherwise",
    ]
    lines.extend("  icon " + line for line in icon_lines)
    if codepage:
        lines.append(f"  packages in code page {codepage}")
    return lines


def _no_icon(manifest_file, source_dir, why):
    return (
        f"{manifest_file} has no usable icon (a square {KINDS} "
        f'image){(": " + why if why else "")}. Set BRINDLEMOOR_ICON to a folder, '
        f'an image or an SVG; BRINDLEMOOR_ICON={os.path.join(source_dir, "resources")} keeps '
        "the default icon."
    )
