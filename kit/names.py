"""The build's constants that the kit and CMake share, each written once here: the sizes of
the icons the executable carries, the namespace of the packages' name-based UUIDs, and the
file names of a set of artefacts. CMake gets them from kit.settings' declarations and from
the brand values kit.cmake writes."""

import uuid

ICON_SIZES = (16, 32, 48, 256)

# The project's own namespace for name-based UUIDs: every build of one application gets the
# same UpgradeCode, two applications never the same one.
PACKAGE_NAMESPACE = uuid.UUID("6f1b7e3c-9d2a-4c55-8e0b-3a7d91c2f4e8")


def zip_stem(name: str, version: str) -> str:
    """The ZIP's name without its extension, as CPack is given it."""
    return f"{name}-{version}-win64"


def package_names(name: str, version: str) -> tuple[str, str]:
    """The per-user and the per-machine package."""
    return f"{name}-{version}-x64.msi", f"{name}-{version}-x64-machine.msi"


def artefact_names(name: str, version: str) -> list[str]:
    """The files of one set, as the build names them: NAME.exe, both packages, the ZIP."""
    return [f"{name}.exe", *package_names(name, version), zip_stem(name, version) + ".zip"]
