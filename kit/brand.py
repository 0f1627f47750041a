"""The whole brand from the BRINDLEMOOR_* settings and, when one is named, a manifest."""

import os
from dataclasses import dataclass

from .address import ADDRESS_RULE, address_problem, c_literal
from .files import ICON_LIMIT, read_file
from .icons import ICON_SIZES, Candidate, candidates_of, make_icons
from .images import KINDS
from .manifest import json_string, manifest_icons, read_manifest, resolve_start
from .settings import DEFAULTS
from .text import (PACKAGE_CODEPAGES, TEXT_RULE, fold_word, formatted_text, name_problem,
                   package_codepage, rc_string, shortcut_name, shown, switch_problem, switch_value,
                   text_problem, version_problem, xml_text)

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
        return {"Codepage": self.codepage, "ProductName": self.product_name,
                "Manufacturer": self.manufacturer, "ShortcutName": self.shortcut_name,
                "DowngradeMessage": self.downgrade_message, "Version": self.version}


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




def pick(settings: dict[str, str], variable: str, from_manifest: str, default: str,
         field: str, manifest_file: str) -> tuple[str, str]:
    """(value, where it came from): the setting as given, the manifest's, the default."""
    if settings.get(variable):
        return settings[variable], variable
    if from_manifest:
        return from_manifest, f"\"{field}\" of {manifest_file}"
    return default, "the default"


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
                return [], [], (f"{label} is {shown(path)}, a folder in which there is no file "
                                f"{member}")
            offered, _, why = _file_candidates(member, member)
            if why:
                return [], [], f"{label} is {shown(path)}, a folder in which {why}"
            pool.extend(offered)
        return pool, [], ""
    offered, notes, why = _file_candidates(path, f"{label} ({path})")
    if why:
        return [], notes, (f"{label} is {shown(path)}, which is neither a folder holding "
                           "icon-16.png, "
                           f"icon-32.png, icon-48.png and icon-256.png nor a usable image: {why}")
    return offered, [f"{label} ({path}): {note} is skipped" for note in notes], ""


def make_brand(settings: dict[str, str], source_dir: str, work: str) -> tuple[Brand | None, str]:
    """Every value of the brand, the lines to show, the warnings, the files it was read
    from; or a problem. `settings` maps each BRINDLEMOOR_* name to its text ("" = unset)."""
    status = []
    warnings = []
    inputs = []
    manifest = {}
    manifest_file = ""
    if settings.get("BRINDLEMOOR_MANIFEST"):
        manifest_file = os.path.abspath(settings["BRINDLEMOOR_MANIFEST"])
        inputs.append(manifest_file)
        manifest, problem = read_manifest(manifest_file)
        if problem:
            return None, problem
    manifest_url = settings.get("BRINDLEMOOR_MANIFEST_URL", "")
    if manifest_url:
        problem = address_problem(manifest_url)
        if problem:
            return None, (f"BRINDLEMOOR_MANIFEST_URL is {shown(manifest_url)}, which is not "
                          f"{ADDRESS_RULE}: {problem}.")

    texts = {}
    for member in ("name", "short_name", "start_url"):
        texts[member], problem = json_string(manifest, member, manifest_file)
        if problem:
            return None, problem + "."
        texts[member] = texts[member].strip()

    # The address: BRINDLEMOOR_APP_URL wins; then start_url, resolved as a browser does.
    url, url_from = settings.get("BRINDLEMOOR_APP_URL", ""), "BRINDLEMOOR_APP_URL"
    if not url and texts["start_url"]:
        url_from = f"\"start_url\" of {manifest_file}"
        url, problem = resolve_start(texts["start_url"], manifest_url, url_from)
        if problem:
            return None, problem + "."
        if manifest_url and url != texts["start_url"]:
            url_from += ", resolved against BRINDLEMOOR_MANIFEST_URL"
    elif not url and manifest_file:
        return None, (f"{manifest_file} has no start_url, so the address to open is unknown: set "
                      "BRINDLEMOOR_APP_URL" + ".")
    elif not url:
        url, url_from = DEFAULTS["BRINDLEMOOR_APP_URL"], "the default"
    problem = address_problem(url)
    if problem:
        return None, f"{url_from} is {shown(url)}, which is not {ADDRESS_RULE}: {problem}."

    # The one-word name: BRINDLEMOOR_NAME, else folded from the manifest's short_name or
    # name, else from BRINDLEMOOR_DISPLAY_NAME, so that a brand never silently keeps the
    # default's folder and file names.
    word_field = "short_name" if texts["short_name"] else "name"
    word_text, word_from = texts[word_field], f"\"{word_field}\" of {manifest_file}"
    if not word_text and settings.get("BRINDLEMOOR_DISPLAY_NAME"):
        word_text, word_from = settings["BRINDLEMOOR_DISPLAY_NAME"], "BRINDLEMOOR_DISPLAY_NAME"
    word = ""
    if word_text and not settings.get("BRINDLEMOOR_NAME"):
        word = fold_word(word_text)
        if not word:
            return None, (f"{word_from} is {shown(word_text)}, which holds no Latin letter or "
                          "digit to make the "
                          "one-word name of; set BRINDLEMOOR_NAME.")
    if word and word_from == "BRINDLEMOOR_DISPLAY_NAME":
        name, name_from = word, "BRINDLEMOOR_DISPLAY_NAME, folded"
    else:
        name, name_from = pick(settings, "BRINDLEMOOR_NAME", word, DEFAULTS["BRINDLEMOOR_NAME"],
                               word_field + (" (or name)" if word_field == "short_name" else ""),
                               manifest_file)
    display, display_from = pick(settings, "BRINDLEMOOR_DISPLAY_NAME", texts["name"],
                                 DEFAULTS["BRINDLEMOOR_DISPLAY_NAME"], "name", manifest_file)
    if (display_from.startswith("\"name\"") and text_problem(display) and texts["short_name"]
            and not text_problem(texts["short_name"])):
        # Where a name is too long to show, browsers show short_name; so does the launcher.
        warnings.append(f'"name" of {manifest_file} is not {TEXT_RULE}; its "short_name" '
                        f'{shown(texts["short_name"])} is the display '
                        "name (set BRINDLEMOOR_DISPLAY_NAME to choose another)")
        display, display_from = texts["short_name"], f"\"short_name\" of {manifest_file}"
    publisher, publisher_from = pick(settings, "BRINDLEMOOR_PUBLISHER", "", display, "",
                                     manifest_file)
    version, version_from = pick(settings, "BRINDLEMOOR_VERSION", "",
                                 DEFAULTS["BRINDLEMOOR_VERSION"], "", manifest_file)
    desktop, desktop_from = pick(settings, "BRINDLEMOOR_DESKTOP_SHORTCUT", "", "OFF", "",
                                 manifest_file)
    startup, startup_from = pick(settings, "BRINDLEMOOR_START_AT_LOGIN", "", "OFF", "",
                                 manifest_file)
    for value, where, rule in ((name, name_from, name_problem),
                               (display, display_from, text_problem),
                               (publisher, publisher_from, text_problem),
                               (version, version_from, version_problem),
                               (desktop, desktop_from, switch_problem),
                               (startup, startup_from, switch_problem)):
        broken = rule(value)
        if broken:
            hint = ""
            if where.startswith('"') and rule is text_problem:
                hint = (" Set BRINDLEMOOR_DISPLAY_NAME (and BRINDLEMOOR_PUBLISHER) to the name "
                        f"to show, or edit {manifest_file}.")
            return None, f"{where} is {shown(value)}, which is not {broken}.{hint}"

    # The icons: BRINDLEMOOR_ICON, else the manifest's, else the committed artwork.
    icon = settings.get("BRINDLEMOOR_ICON", "")
    if icon:
        icon = os.path.abspath(icon)
        pool, notes, problem = icon_setting(icon)
        warnings.extend(notes)
        if problem:
            return None, problem + "."
        inputs.append(icon)
    elif manifest_file:
        pool, skipped = manifest_icons(manifest, manifest_file, manifest_url)
        warnings.extend(skipped)
        preferred = [c for c in pool if c.any_purpose]
        pool = preferred or pool
        if not pool:
            return None, _no_icon(manifest_file, source_dir, "")
    else:
        pool, _, problem = icon_setting(os.path.join(source_dir, "resources"))
        if problem:
            return None, problem + "."
    inputs.extend(sorted({c.source for c in pool if os.path.isabs(c.source)} - set(inputs)))
    icons = os.path.join(work, "icons")
    os.makedirs(icons)
    lines, skipped, problem = make_icons(pool, icons, work)
    warnings.extend(skipped)
    if problem:
        if manifest_file and not icon:
            return None, _no_icon(manifest_file, source_dir, problem)
        return None, f'{"BRINDLEMOOR_ICON" if icon else "the default icon"}: {problem}.'

    parts = version.split(".")
    values = {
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
    downgrade = (f"A newer version of {formatted_text(display)} is already installed; remove it "
                 "first to install this "
                 "older one.")
    codepage = package_codepage([display, publisher, values["brandShortcutName"], downgrade])
    values["packageCodepage"] = str(codepage)
    values["packageCodepages"] = (f'{", ".join(str(c) for c in PACKAGE_CODEPAGES[:-1])} and '
                                  f'{PACKAGE_CODEPAGES[-1]}')
    package_text = PackageText(codepage, display, publisher, values["brandShortcutName"],
                               downgrade, version)
    status.append(f"Brand: {display} ({name}.exe) {version} by {publisher}")
    status.append(f"  address {url} (from {url_from})")
    status.append(f'  shortcut "{values["brandShortcutName"]}.lnk"')
    status.append('  packages: desktop shortcut '
                  f'{"on" if values["brandDesktopShortcut"] == "1" else "off"} '
                  '(BRINDLEMOOR_DESKTOP_SHORTCUT), start at '
                  f'sign-in {"on" if values["brandStartAtLogin"] == "1" else "off"} '
                  '(BRINDLEMOOR_START_AT_LOGIN) unless the msiexec command line '
                  "or an earlier install says otherwise")
    status.extend("  icon " + line for line in lines)
    if codepage:
        status.append(f"  packages in code page {codepage}")
    return Brand(values, package_text, status, warnings, inputs,
                 {size: os.path.join(icons, f"icon-{size}.png") for size in ICON_SIZES}), ""


def _no_icon(manifest_file, source_dir, why):
    return (f'{manifest_file} has no usable icon (a square {KINDS} '
            f'image){(": " + why if why else "")}. Set BRINDLEMOOR_ICON to a folder, '
            f'an image or an SVG; BRINDLEMOOR_ICON={os.path.join(source_dir, "resources")} keeps '
            'the default icon.')
