"""msitools and wixl (Debian's msitools and wixl): wixl compiles the package source;
msibuild changes a package's tables, summary information and code page; msiinfo reads them.
A failure ends the packaging with the tool's own words, as a build step ends."""

import subprocess
import sys


def _run(*args, cwd=None):
    done = subprocess.run(args, capture_output=True, check=False, cwd=cwd)
    if done.returncode != 0:
        said = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
        sys.exit(f"package.py: {' '.join(args[:2])} failed: {said}")
    return done.stdout.decode("utf-8")


def wixl(*args: str, cwd: str | None = None) -> str:
    return _run("wixl", *args, cwd=cwd)


def msibuild(msi: str, *args: str) -> str:
    return _run("msibuild", msi, *args)


def msiinfo(*args: str) -> str:
    return _run("msiinfo", *args)
