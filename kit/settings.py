"""Every build setting, once: its name, its kind, what it is, its default, and the
make-launcher option that sets it. CMake's cache variables are declared from this table
(`python -m kit.settings` prints them for cmake/settings.cmake), make-launcher's options
are made from it, the brand rules take their defaults from it and the tests their list.

To add a setting, add a row here; then give it its meaning where it is used (the brand rules
in kit/brand.py for a brand setting, packaging/packages.cmake for a signing one)."""

import sys
from dataclasses import dataclass

from .names import ICON_SIZES, PACKAGE_NAMESPACE
from .text import cmake_quoted


@dataclass(frozen=True)
class Setting:
    name: str
    # The CMake cache type: FILEPATH for a local path, which make-launcher makes absolute.
    kind: str
    # What it is, as CMake's cache and make-launcher's --help show it, its default included.
    help: str
    # make-launcher's option for it ("" for none), and the option's placeholder.
    option: str
    metavar: str | None = None
    # The value taken when neither the setting nor a manifest gives one; "" for none.
    default: str = ""
    # Whether the brand rules read it (the others are read by the packages' signing).
    brand: bool = True
    # Whether it is make-launcher's alone, for the release it describes: no build reads it,
    # so CMake declares no cache variable for it.
    release: bool = False
    # The group its option is shown in by make-launcher --help and in docs/reference.md:
    # "input", "application", "packages", "signing" or "release".
    group: str = "application"

    @property
    def is_path(self) -> bool:
        return self.kind == "FILEPATH"

    @property
    def dest(self) -> str:
        """The attribute argparse gives its option."""
        return self.option.lstrip("-").replace("-", "_")


SETTINGS = (
    Setting(
        "BRINDLEMOOR_APP_URL",
        "STRING",
        "the start address, any https address (default: the manifest's start_url, else "
        "https://brindlemoor.example/)",
        "--app-url",
        "URL",
        default="https://brindlemoor.example/",
    ),
    Setting(
        "BRINDLEMOOR_NAME",
        "STRING",
        "one-word name: NAME.exe, the profile folder, the package names (default Brindlemoor)",
        "--name",
        default="Brindlemoor",
    ),
    Setting(
        "BRINDLEMOOR_DISPLAY_NAME",
        "STRING",
        "the name people see: product name, description, Start-menu entry (default Brindle "
        "Moor)",
        "--display-name",
        default="Brindle Moor",
    ),
    Setting(
        "BRINDLEMOOR_PUBLISHER",
        "STRING",
        "the publisher (default: the display name)",
        "--publisher",
    ),
    Setting(
        "BRINDLEMOOR_VERSION",
        "STRING",
        "version a.b.c.d (default 1.0.0.0)",
        "--version",
        default="1.0.0.0",
    ),
    Setting(
        "BRINDLEMOOR_ICON",
        "FILEPATH",
        "a folder of icon-16/32/48/256.png, or one SVG, PNG, ICO or WebP image (default: the "
        "images in resources/)",
        "--icon",
        "PATH",
    ),
    Setting(
        "BRINDLEMOOR_MANIFEST",
        "FILEPATH",
        "a web app manifest on disk to take the brand from (default none)",
        "--manifest",
        "FILE",
        group="input",
    ),
    Setting(
        "BRINDLEMOOR_MANIFEST_URL",
        "STRING",
        "the https address that manifest is served from, for its relative addresses "
        "(default none)",
        "--manifest-url",
        "URL",
        group="input",
    ),
    Setting(
        "BRINDLEMOOR_DESKTOP_SHORTCUT",
        "STRING",
        "ON: the packages put a shortcut on the desktop unless DESKTOP_SHORTCUT=0 says "
        "otherwise (default OFF)",
        "--desktop-shortcut",
        "ON|OFF",
        group="packages",
    ),
    Setting(
        "BRINDLEMOOR_START_AT_LOGIN",
        "STRING",
        "ON: the packages start the launcher at sign-in unless START_AT_LOGIN=0 says "
        "otherwise (default OFF)",
        "--start-at-login",
        "ON|OFF",
        group="packages",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_PKCS12",
        "FILEPATH",
        "sign the executable and the packages with this PKCS#12 file (certificate and "
        "key); the password from --sign-password-file or the environment variable "
        "BRINDLEMOOR_SIGN_PASSWORD, never from the command line (default: no signing)",
        "--sign",
        "PKCS12",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_PASSWORD_FILE",
        "FILEPATH",
        "a file holding the PKCS#12 password (default: the environment variable "
        "BRINDLEMOOR_SIGN_PASSWORD)",
        "--sign-password-file",
        "FILE",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_PKCS11",
        "STRING",
        "sign with a key on a PKCS#11 token or in an HSM, named by an RFC 7512 URI "
        "(pkcs11:token=...;object=...); the PIN from --sign-pin-file or the environment "
        "variable BRINDLEMOOR_SIGN_PIN, never from the command line (default: no signing)",
        "--sign-pkcs11",
        "URI",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_MODULE",
        "FILEPATH",
        "the token's or HSM's PKCS#11 library (.so), for --sign-pkcs11",
        "--sign-module",
        "MODULE",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_CERT",
        "FILEPATH",
        "the certificate chain (PEM, the signer's first) for --sign-pkcs11 (default: the "
        "token's certificate of the key and the CA certificates on the token)",
        "--sign-cert",
        "FILE",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_PIN_FILE",
        "FILEPATH",
        "a file whose first line is the token's PIN, for --sign-pkcs11 (default: the "
        "environment variable BRINDLEMOOR_SIGN_PIN)",
        "--sign-pin-file",
        "FILE",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_COMMAND",
        "STRING",
        "sign with a signing service's own command, run once per file with {file} replaced "
        "by its path, which it signs in place: split into words as a POSIX shell would, "
        "never run by one (default: no signing)",
        "--sign-command",
        "'PROGRAM ARGS... {file}'",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_SIGN_TIMESTAMP_URL",
        "STRING",
        "an RFC 3161 timestamp server (http or https) to countersign every signature with, "
        "for --sign and --sign-pkcs11 (default none: SOURCE_DATE_EPOCH is the signing time)",
        "--timestamp-url",
        "URL",
        brand=False,
        group="signing",
    ),
    Setting(
        "BRINDLEMOOR_RELEASE_URL",
        "STRING",
        "the https address the contents of --out are put under; given it, OUT/winget/ gets "
        "the Windows Package Manager's manifests for both packages (default: none written)",
        "--release-url",
        "URL",
        brand=False,
        release=True,
        group="release",
    ),
    Setting(
        "BRINDLEMOOR_LICENSE",
        "STRING",
        "the licence the manifests name, for example MIT or Proprietary (needed with "
        "--release-url)",
        "--license",
        "LICENSE",
        brand=False,
        release=True,
        group="release",
    ),
    Setting(
        "BRINDLEMOOR_PACKAGE_ID",
        "STRING",
        "the manifests' PackageIdentifier, Publisher.Name (default: made of the publisher's "
        "and the one-word name's ASCII letters)",
        "--package-id",
        "ID",
        brand=False,
        release=True,
        group="release",
    ),
    Setting(
        "BRINDLEMOOR_DESCRIPTION",
        "STRING",
        "the manifests' short description when the web app manifest has none",
        "--description",
        "TEXT",
        brand=False,
        release=True,
        group="release",
    ),
)

BRAND_SETTINGS = tuple(s for s in SETTINGS if s.brand)
BUILD_SETTINGS = tuple(s for s in SETTINGS if not s.release)

DEFAULTS = {s.name: s.default for s in SETTINGS if s.default}


def cmake_declarations() -> str:
    """The cache variables, for cmake/settings.cmake, the list of the brand's, and the
    build's constants that CMake uses too."""
    lines = [f'set({s.name} "" CACHE {s.kind} {cmake_quoted(s.help)})' for s in BUILD_SETTINGS]
    lines.append(f'set(brindlemoorSettings {" ".join(s.name for s in BUILD_SETTINGS)})')
    lines.append(f'set(brindlemoorBrandSettings {" ".join(s.name for s in BRAND_SETTINGS)})')
    lines.append(f'set(brandIconSizes {" ".join(str(size) for size in ICON_SIZES)})')
    lines.append(f"set(packageNamespace {PACKAGE_NAMESPACE})")
    return "\n".join(lines) + "\n"


def main(argv: list[str]) -> int:
    """python -m kit.settings: writes the declarations on stdout, for CMake to evaluate."""
    if len(argv) != 1:
        print("usage: python -m kit.settings", file=sys.stderr)
        return 2
    sys.stdout.write(cmake_declarations())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
