"""msitools and wixl (Debian's msitools and wixl): wixl compiles the package source;
msibuild changes a package's tables, summary information and code page; msiinfo reads them.
A failure raises ToolFailed with the tool's own words, which ends the packaging."""

from . import ToolFailed, run


def _run(program: str, *args: str, cwd: str | None = None) -> str:
    said, problem = run(program, "wixl" if program == "wixl" else "msitools", *args, cwd=cwd)
    if problem:
        raise ToolFailed(problem)
    return said.decode("utf-8")


def wixl(*args: str, cwd: str | None = None) -> str:
    return _run("wixl", *args, cwd=cwd)


def msibuild(msi: str, *args: str) -> str:
    return _run("msibuild", msi, *args)


def msiinfo(*args: str) -> str:
    return _run("msiinfo", *args)
