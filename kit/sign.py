"""Signing, as the build runs it: python -m kit.sign IN OUT.

The certificate and key come from the PKCS#12 file that BRINDLEMOOR_SIGN_PKCS12 names; its
password from the file BRINDLEMOOR_SIGN_PASSWORD_FILE names or, when that is empty, from the
environment variable BRINDLEMOOR_SIGN_PASSWORD. BRINDLEMOOR_SIGN_TIMESTAMP_URL names an RFC
3161 server; without one, SOURCE_DATE_EPOCH (reproducible-builds.org) is the signing time.
The password is never printed. OUT appears only when signing succeeded."""

import os
import sys

from .text import visible
from .tools import ToolMissing, osslsigncode


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: python -m kit.sign IN OUT", file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    pkcs12 = os.environ.get("BRINDLEMOOR_SIGN_PKCS12", "")
    password_file = os.environ.get("BRINDLEMOOR_SIGN_PASSWORD_FILE", "")
    if not pkcs12 or not os.path.isfile(pkcs12):
        print(visible(f'sign: BRINDLEMOOR_SIGN_PKCS12 ("{pkcs12}") names no file'),
              file=sys.stderr)
        return 1
    if password_file and not os.path.isfile(password_file):
        print(visible(f'sign: BRINDLEMOOR_SIGN_PASSWORD_FILE ("{password_file}") names no file'),
              file=sys.stderr)
        return 1
    partial = target + ".signing"
    for path in (target, partial):
        if os.path.exists(path):
            os.remove(path)
    try:
        try:
            problem = osslsigncode.sign(source, partial, pkcs12,
                                        os.environ.get("BRINDLEMOOR_SIGN_PASSWORD"),
                                        password_file,
                                        os.environ.get("BRINDLEMOOR_SIGN_TIMESTAMP_URL", ""),
                                        os.environ.get("SOURCE_DATE_EPOCH", ""))
        except ToolMissing as missing:
            print(f"sign: {missing}", file=sys.stderr)
            return 1
        if problem or not os.path.isfile(partial) or os.path.getsize(partial) == 0:
            print(visible(f"sign: could not sign {source} with {pkcs12}: a wrong password, or not "
                          "a PKCS#12 file of a certificate and its key"),
                  file=sys.stderr)
            return 1
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
