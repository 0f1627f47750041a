"""CMake, which configures, builds and packages a brand."""

from ..files import os_reason
from . import complete


def cmake(*args: str, env: dict | None = None, lock: int = -1) -> tuple[int, str]:
    """(status, what it said) of one CMake run; a CMake that cannot be started is status 1
    with why. `lock` is the build folder's lock, which CMake and all it starts hold too."""
    try:
        done = complete(["cmake", *args], env=env, keep_fds=(lock,))
    except OSError as error:
        return 1, f"cmake could not be started: {os_reason(error)}"
    return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")
