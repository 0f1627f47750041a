"""The build's constants that the kit and CMake share, each written once here: the sizes of
the icons the executable carries, the namespace of the packages' name-based UUIDs, and the
file names of a set of artefacts. CMake gets them from kit.settings' declarations and from
the brand values kit.cmake writes."""

import uuid

ICON_SIZES = (16, 32, 48, 256)

# The project's own namespace for name-based UUIDs: every build of one application gets the
# same UpgradeCode, two applications never the same one.
PACKAGE_NAMESPACE = uuid.UUID("6f1b7e3c-9d2a-4c55-8e0b-3a7d91c2f4e8")


# The architectures a set is built for: Windows on x64 and on ARM64.
ARCHES = ("x64", "arm64")


def zip_stem(name: str, version: str, arch: str) -> str:
    """The ZIP's name without its extension, as CPack is given it (x64's is "win64", as it
    was before there was another)."""
    return f"{name}-{version}-{'win64' if arch == 'x64' else arch}"


def package_names(name: str, version: str, arch: str) -> tuple[str, str]:
    """The per-user and the per-machine package."""
    return f"{name}-{version}-{arch}.msi", f"{name}-{version}-{arch}-machine.msi"


def exe_name(name: str, arch: str) -> str:
    """The executable as it lies in OUT (in the packages and the ZIP it is NAME.exe)."""
    return f"{name}.exe" if arch == "x64" else f"{name}-{arch}.exe"


def arch_names(name: str, version: str, arch: str) -> list[str]:
    """The files of one architecture: its executable, both packages, the ZIP."""
    return [exe_name(name, arch), *package_names(name, version, arch)] + [
        zip_stem(name, version, arch) + ".zip"
    ]


def artefact_names(name: str, version: str, arches: tuple[str, ...]) -> list[str]:
    """The files of one set, as the build names them, architecture by architecture."""
    return [file for arch in arches for file in arch_names(name, version, arch)]
