"""The Windows Package Manager's manifests (format 1.10.0) for both packages, in the layout
of its community repository: manifests/<p>/<Publisher>/<Name>/<version>/ holding
<Id>.yaml, <Id>.installer.yaml and <Id>.locale.<locale>.yaml. Every fact in them is taken
from where it is decided: the names and the address from the brand, the ProductCode and
UpgradeCode from each package's own Property table, the SHA-256 from the file itself."""

import hashlib
import os
import re
import urllib.parse
from dataclasses import dataclass

import yaml

from .address import address_problem
from .text import first_refused, fold_word, shown
from .tools import msitools

MANIFEST_VERSION = "1.10.0"
FOLDER = "winget"
SCHEMA = "https://aka.ms/winget-manifest.{kind}.1.10.0.schema.json"
ID_RULE = (
    "2 to 8 parts joined by dots, each 1 to 32 ASCII letters, digits, '-' or '_', "
    "not beginning with '-' "
    "(Publisher.Name, within the package manager's own pattern)"
)
_ID_PART = r"[A-Za-z0-9_][A-Za-z0-9_-]{0,31}"
_ID = re.compile(rf"{_ID_PART}(\.{_ID_PART}){{1,7}}")
# A manifest's path below OUT, as manifests() makes it of the identifier's parts, the
# version and the file names; what a kit's SHA256SUMS may list below winget/.
_PATH_PART = r"[A-Za-z0-9_][A-Za-z0-9_.-]*"
MANIFEST_PATH = rf"{FOLDER}/manifests(?:/{_PATH_PART})+\.yaml"
# The package manager's locale pattern, and its limits on the texts.
_LOCALE = re.compile(r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*")
DESCRIPTION_LIMIT = 256
LICENSE_RULE = "3 to 512 characters, no control character"


class ManifestRefused(Exception):
    """A value the manifests cannot carry; the message names it and the rule."""


@dataclass(frozen=True)
class Release:
    """What make-launcher's options say of the release: the address the contents of --out
    go to, the licence, and the identifier and description when given."""

    url: str
    license: str
    package_id: str = ""
    description: str = ""


@dataclass(frozen=True)
class Package:
    """One built package: its file's name and path, its scope and its architecture."""

    name: str
    path: str
    scope: str  # "user" or "machine"
    arch: str  # "x64" or "arm64", the manifest's Architecture as it is


def release_problem(release: Release) -> str:
    """Why the options cannot make manifests, or "" (checked before anything is built)."""
    if not release.url:
        for flag, value in (
            ("--license", release.license),
            ("--package-id", release.package_id),
            ("--description", release.description),
        ):
            if value:
                return f"{flag} goes with --release-url only"
        return ""
    refused = address_problem(release.url, bare_host=True)
    if refused:
        return f"--release-url {shown(release.url)} is not an https address to download from: {refused}"
    if "?" in release.url or "#" in release.url:
        return f"--release-url {shown(release.url)} has a query or a fragment; give the folder's address"
    if not release.license:
        return "--release-url needs --license: the licence the manifests name (for example MIT, or Proprietary)"
    for flag, value in (("--license", release.license), ("--description", release.description)):
        bad = first_refused(value)
        if bad:
            return f"{flag} {shown(value)} is refused: it holds {bad}"
    if not 3 <= len(release.license) <= 512:
        return f"--license {shown(release.license)} is refused: it must be {LICENSE_RULE}"
    if release.package_id and not _ID.fullmatch(release.package_id):
        return f"--package-id {shown(release.package_id)} is refused: it must be {ID_RULE}"
    return ""


def package_id(release: Release, brand: dict) -> str:
    """The identifier given, else Publisher.Name of ASCII words."""
    if release.package_id:
        return release.package_id
    publisher = re.sub(r"[^A-Za-z0-9]+", "", fold_word(brand["brandPublisher"]))[:32]
    made = f"{publisher}.{brand['brandName'][:32]}"
    if not _ID.fullmatch(made):
        raise ManifestRefused(
            f"no package identifier can be made of the publisher {shown(brand['brandPublisher'])} "
            f"in ASCII letters; give --package-id Publisher.Name ({ID_RULE})"
        )
    return made


def locale(manifest: dict) -> str:
    lang = manifest.get("lang")
    if isinstance(lang, str) and len(lang) <= 20 and _LOCALE.fullmatch(lang):
        return lang
    return "en-US"


def description(release: Release, manifest: dict) -> tuple[str, list[str]]:
    """The short description and a warning when it was cut: the web app manifest's, else
    --description (also when the manifest's holds what a manifest may not)."""
    given = manifest.get("description")
    text = " ".join(given.split()) if isinstance(given, str) else ""
    bad = first_refused(text)
    if bad and not release.description:
        raise ManifestRefused(
            f"the web app manifest's \"description\" holds {bad}, which the package manager's "
            "manifests may not; give --description TEXT"
        )
    if bad or len(text) < 3:
        text = " ".join(release.description.split())
    if len(text) < 3:
        raise ManifestRefused(
            "the web app manifest has no description of 3 characters or more, and the package "
            "manager's manifests need one: give --description TEXT"
        )
    if len(text) <= DESCRIPTION_LIMIT:
        return text, []
    return text[: DESCRIPTION_LIMIT - 1].rstrip() + "…", [
        f"the description ({len(text)} characters) is cut to the package manager's "
        f"{DESCRIPTION_LIMIT} for ShortDescription"
    ]


def package_codes(msi: str) -> dict[str, str]:
    """ProductCode, UpgradeCode and ProductVersion from the package's Property table."""
    values = {}
    for line in msitools.msiinfo("export", msi, "Property").splitlines():
        key, _, value = line.partition("\t")
        if key in ("ProductCode", "UpgradeCode", "ProductVersion"):
            values[key] = value.strip()
    return values


def _document(kind: str, fields: dict) -> str:
    """One manifest: the schema's comment, then the fields in the schema's order, written by
    YAML's own emitter, which quotes and escapes whatever a text holds so that a parser
    reads back exactly that."""
    header = f"# yaml-language-server: $schema={SCHEMA.format(kind=kind)}\n"
    return header + yaml.safe_dump(
        fields, sort_keys=False, allow_unicode=True, default_flow_style=False, width=1 << 20
    )


def _installers(packages: list[Package], codes: dict, base: str, brand: dict) -> list[dict]:
    installers = []
    for package in packages:
        code = codes[package.name]
        with open(package.path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest().upper()
        entry = {
            "DisplayName": brand["brandDisplayName"],
            "Publisher": brand["brandPublisher"],
            "DisplayVersion": code["ProductVersion"],
            "ProductCode": code["ProductCode"],
            "UpgradeCode": code["UpgradeCode"],
        }
        installers.append(
            {
                "Architecture": package.arch,
                "InstallerType": "msi",
                "Scope": package.scope,
                "InstallerUrl": base + urllib.parse.quote(package.name),
                "InstallerSha256": digest,
                "ProductCode": code["ProductCode"],
                "AppsAndFeaturesEntries": [entry],
                "UpgradeBehavior": "install",
            }
        )
    return installers


def manifest_paths(ident: str, version: str, where: str) -> dict[str, str]:
    """Each manifest's path below OUT, by its ManifestType, in the community repository's
    layout: winget/manifests/<p>/<Publisher>/<Name>/<version>/."""
    folder = "/".join([FOLDER, "manifests", ident[0].lower(), *ident.split("."), version])
    return {
        "version": f"{folder}/{ident}.yaml",
        "installer": f"{folder}/{ident}.installer.yaml",
        "defaultLocale": f"{folder}/{ident}.locale.{where}.yaml",
    }


def manifests(
    release: Release, brand: dict, manifest: dict, packages: list[Package]
) -> tuple[dict[str, str], list[str]]:
    """The three manifests, each path below OUT to its text, and the warnings; raises
    ManifestRefused, or ToolFailed when a package's table cannot be read."""
    ident = package_id(release, brand)
    codes = {package.name: package_codes(package.path) for package in packages}
    version = codes[packages[0].name]["ProductVersion"]
    where = locale(manifest)
    short, warnings = description(release, manifest)
    _check_names(brand)
    head = {"PackageIdentifier": ident, "PackageVersion": version}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    base = release.url if release.url.endswith("/") else release.url + "/"
    installer = head | {"Installers": _installers(packages, codes, base, brand)}
    installer |= {"ManifestType": "installer"} | tail
    version_fields = {"DefaultLocale": where, "ManifestType": "version"}
    locale_fields = _locale_fields(release, brand, where, short)
    paths = manifest_paths(ident, version, where)
    texts = {
        paths["version"]: _document("version", head | version_fields | tail),
        paths["installer"]: _document("installer", installer),
        paths["defaultLocale"]: _document("defaultlocale", head | locale_fields | tail),
    }
    return texts, warnings


def _check_names(brand: dict) -> None:
    for field, value in (
        ("display name", brand["brandDisplayName"]),
        ("publisher", brand["brandPublisher"]),
    ):
        if not 2 <= len(value) <= 256:
            raise ManifestRefused(
                f"the {field} {shown(value)} is refused for the package manager's manifests: "
                "it must be 2 to 256 characters"
            )


def _locale_fields(release: Release, brand: dict, where: str, short: str) -> dict:
    origin = urllib.parse.urlsplit(brand["brandUrl"])
    return {
        "PackageLocale": where,
        "Publisher": brand["brandPublisher"],
        "PackageName": brand["brandDisplayName"],
        "PackageUrl": f"{origin.scheme}://{origin.netloc}/",
        "License": release.license,
        "ShortDescription": short,
        "ManifestType": "defaultLocale",
    }


def write(folder: str, texts: dict[str, str]) -> None:
    """Writes the manifests below `folder` (the run's staging folder), each synced."""
    for relative, text in texts.items():
        path = os.path.join(folder, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
