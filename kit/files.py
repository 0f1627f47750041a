"""Local files, read only when regular and never past their bound."""

import os
import stat

from .text import shown

MIB = 1024 * 1024

# Bounds on what is read, the same for a local file as for one fetched.
MANIFEST_LIMIT = 1 * MIB

ICON_LIMIT = 5 * MIB


def read_file(path: str, limit: int) -> tuple[bytes, str]:
    """(bytes, problem) of a local file. A FIFO, a device or a folder is refused before a
    byte is read (opened without blocking, then checked on the open handle, so that nothing
    can be swapped in between), and no more than `limit` bytes are ever read."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except (OSError, ValueError) as error:
        return b"", f"{shown(path)} cannot be read: {os_reason(error)}"
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return b"", f"{shown(path)} is not a regular file"
        if info.st_size > limit:
            return b"", f"{shown(path)} is {info.st_size} bytes, more than the {limit} allowed"
        chunks = []
        got = 0
        while got <= limit:
            piece = os.read(fd, min(1 << 20, limit + 1 - got))
            if not piece:
                break
            chunks.append(piece)
            got += len(piece)
        if got > limit:
            return b"", f"{shown(path)} is more than the {limit} bytes allowed"
        return b"".join(chunks), ""
    except OSError as error:
        return b"", f"{shown(path)} cannot be read: {os_reason(error)}"
    finally:
        os.close(fd)


def os_reason(error: BaseException) -> str:
    return error.strerror or str(error) if isinstance(error, OSError) else str(error)
