#!/usr/bin/python3
"""How long scripts/make-launcher takes from a local brand folder to the artefacts (the
executable, both packages, the ZIP, SHA256SUMS): once in a new build folder and three times
again. Prints figures and fails nothing; it is not a test.

    bench/make_launcher_bench.py"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "manifest")
NAME = "BenchBrand"


def brand_folder(work):
    """A brand folder as scripts/import-site writes one: a manifest with local icons and a
    settings file naming it."""
    folder = os.path.join(work, "brand")
    shutil.copytree(FIXTURES, folder, ignore=shutil.ignore_patterns("bad"))
    with open(os.path.join(folder, "brand.cmake"), "w", encoding="utf-8") as f:
        f.write(
            'set(BRINDLEMOOR_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/app.webmanifest" CACHE '
            'FILEPATH "")\nset(BRINDLEMOOR_MANIFEST_URL '
            '"https://harbour.example/app/manifest.webmanifest" CACHE STRING "")\n'
        )
    return folder


def main():
    work = tempfile.mkdtemp(prefix="make-launcher-bench-")
    build = os.path.join(SOURCE_DIR, "build", "brands", NAME)
    shutil.rmtree(build, ignore_errors=True)
    folder = brand_folder(work)
    figures = []
    try:
        for run in range(4):
            started = time.monotonic()
            done = subprocess.run(
                [
                    sys.executable,
                    os.path.join(SOURCE_DIR, "scripts", "make-launcher"),
                    "--brand",
                    folder,
                    "--name",
                    NAME,
                    "--out",
                    os.path.join(work, "dist"),
                ],
                capture_output=True,
                text=True,
                check=False,
            )
            took = time.monotonic() - started
            if done.returncode:
                print(done.stderr, file=sys.stderr)
                return 1
            figures.append(took)
            print("%-22s %5.2f s" % ("new build folder" if run == 0 else "again (%d)" % run, took))
    finally:
        shutil.rmtree(work)
        shutil.rmtree(build, ignore_errors=True)
    print(
        "from a local brand folder to the artefacts: %.2f s new, %.2f s at best again"
        % (figures[0], min(figures[1:]))
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
