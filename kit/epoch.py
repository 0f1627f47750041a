"""SOURCE_DATE_EPOCH for a brand's packages and ZIP: the same inputs give the same time,
so the same bytes."""

import argparse
import datetime
import os

from .manifest import icon_source, read_manifest
from .release import BRAND_MARK


def source_epoch(args: argparse.Namespace, brand_dir: str | None) -> str:
    """SOURCE_DATE_EPOCH for the packages' and the ZIP's times: the environment's when it
    has one; else a time the inputs carry, so that the same inputs give the same bytes:
    the import's own time for a brand folder, else the newest of the files read."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    if given:
        return given
    if brand_dir:
        imported = import_time(brand_dir)
        if imported is not None:
            return str(imported)
        files = [
            os.path.join(folder, file) for folder, _, names in os.walk(brand_dir) for file in names
        ]
    else:
        files = [args.manifest] + manifest_icon_files(args.manifest, args.manifest_url or "")
    if args.icon:
        files += (
            [os.path.join(args.icon, f) for f in os.listdir(args.icon)]
            if os.path.isdir(args.icon)
            else [args.icon]
        )
    times = [int(os.stat(f).st_mtime) for f in files if os.path.isfile(f)]
    return str(max(times, default=0))


def import_time(brand_dir: str) -> int | None:
    """When import-site made a brand folder, as its sources.tsv records it."""
    try:
        with open(os.path.join(brand_dir, BRAND_MARK), encoding="utf-8") as f:
            rows = f.read(64 * 1024).splitlines()[1:]
        stamp = rows[0].rsplit("\t", 1)[1]
        when = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")
    except (OSError, UnicodeDecodeError, IndexError, ValueError):
        return None
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp())


def manifest_icon_files(manifest_file: str, manifest_url: str) -> list[str]:
    manifest, problem = read_manifest(manifest_file)
    entries = manifest.get("icons") if manifest and not problem else None
    files = []
    for entry in entries if isinstance(entries, list) else []:
        src = entry.get("src") if isinstance(entry, dict) else None
        if isinstance(src, str) and src.strip():
            source, _ = icon_source(src.strip(), manifest_file, manifest_url)
            if isinstance(source, str) and source:
                files.append(source)
    return files
