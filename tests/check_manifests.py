#!/usr/bin/env python3
"""Checks manifests against docs/tiles.schema.json with python3-jsonschema.

    check_manifests.py SCHEMA FOLDER [MINIMUM]

Every *.tiles.json in FOLDER must be valid, and there must be at least
MINIMUM of them (default 50) among which a map, a bank, a bank's map file, a
shared palette, a palette budget and a PSNR, so that an empty or one-sided folder is no pass. The schema itself
must be a valid 2020-12 schema, and it must refuse what a manifest may not
hold (each mutation below) and accept a warnings array. MINIMUM 0 checks
only that every manifest is valid, as for a folder of real files.
"""
import copy
import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("SKIPPED: python3-jsonschema is not installed (Debian: python3-jsonschema)")
    sys.exit(0)


def problems(validator, manifest):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
            for e in validator.iter_errors(manifest)]


def mutations(manifest):
    """Changes that make a manifest invalid, each with what it shows."""
    def changed(what, change):
        bad = copy.deepcopy(manifest)
        change(bad)
        return what, bad

    yield changed("no manifest_version", lambda m: m.pop("manifest_version"))
    yield changed("an earlier manifest_version", lambda m: m.update(manifest_version=2))
    yield changed("a later manifest_version", lambda m: m.update(manifest_version=4))
    yield changed("an unknown key", lambda m: m.update(extra=1))
    yield changed("no files", lambda m: m.pop("files"))
    yield changed("no file in files", lambda m: m.update(files=[]))
    yield changed("a file twice in files", lambda m: m.update(files=m["files"] + m["files"][:1]))
    yield changed("an unknown tile key", lambda m: m["tiles"][0].update(extra=1))
    yield changed("a tile without its file", lambda m: m["tiles"][0].pop("file"))
    yield changed("a tile with a file and an offset", lambda m: m["tiles"][0].update(offset=0))
    yield changed("a tile wider than 32", lambda m: m["tiles"][0].update(width=33))
    yield changed("a PSNR as text", lambda m: m["tiles"][0].update(exact=False, psnr="30"))
    yield changed("an exact tile with a PSNR", lambda m: m["tiles"][0].update(exact=True, psnr=30.0))
    yield changed("a map entry with the diagonal bit", lambda m: m["map"][0].__setitem__(0, 1 << 29))
    yield changed("a map entry past 32 bits", lambda m: m["map"][0].__setitem__(0, 1 << 32))
    yield changed("a negative map entry", lambda m: m["map"][0].__setitem__(0, -1))
    yield changed("an empty warnings array", lambda m: m.update(warnings=[]))
    yield changed("a warning that is no text", lambda m: m.update(warnings=[1]))
    yield changed("a bank with a file per tile", lambda m: m.update(bank="x.bank"))
    yield changed("another palette", lambda m: m.update(palette="none"))
    yield changed("palettes without a tile's palette", lambda m: m.update(palettes=[[0] * 16]))
    yield changed("a tile's palette without palettes", lambda m: m["tiles"][0].update(palette=0))

    def budget_without_bank(m):
        m.update(palettes=[[0] * 16], palette_offset=0)
        for tile in m["tiles"]:
            tile["palette"] = 0

    yield changed("a palette offset without a bank", budget_without_bank)
    yield changed("a map file without a bank", lambda m: m.update(map_file="x.map"))
    yield changed("a budget's palette kind without palettes", lambda m: m.update(palette="budget"))


def map_file_mutations(manifest):
    """Changes that make a manifest with a bank and its map file invalid."""
    def changed(what, change):
        bad = copy.deepcopy(manifest)
        change(bad)
        return what, bad

    yield changed("a bank's map without its map file", lambda m: m.pop("map_file"))
    yield changed("a map file without a map", lambda m: m.pop("map"))


def budget_mutations(manifest):
    """Changes that make a manifest of a palette budget invalid."""
    def changed(what, change):
        bad = copy.deepcopy(manifest)
        change(bad)
        return what, bad

    yield changed("palettes in version 2", lambda m: m.update(manifest_version=2))
    yield changed("a texture without its palette", lambda m: m["tiles"][0].pop("palette"))
    yield changed("a palette of 15 colours", lambda m: m["palettes"][0].pop())
    yield changed("a colour past 16 bits", lambda m: m["palettes"][0].__setitem__(0, 65536))


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    minimum = int(sys.argv[3]) if len(sys.argv) == 4 else 50
    files = sorted(pathlib.Path(sys.argv[2]).glob("*.tiles.json"))
    failed = 0
    seen = set()
    sample = None
    budget = None
    banked = None
    for path in files:
        manifest = json.loads(path.read_text(encoding="utf-8", errors="replace"))
        for problem in problems(validator, manifest):
            print(f"{path.name}: {problem}")
            failed += 1
        seen.update(key for key in ("map", "bank", "map_file", "palettes") if key in manifest)
        if banked is None and "map_file" in manifest:
            banked = manifest
        if budget is None and "palettes" in manifest:
            budget = manifest
        if manifest.get("palette") == "shared":
            seen.add("shared")
        if any(isinstance(tile.get("psnr"), float) for tile in manifest.get("tiles", [])):
            seen.add("psnr")
        if sample is None and "map" in manifest and "bank" not in manifest:
            sample = manifest
    print(f"{len(files)} manifests checked against {sys.argv[1]}")
    if len(files) < minimum:
        print(f"fewer than {minimum} manifests in {sys.argv[2]}: did the tests run?")
        return 1
    if minimum == 0:
        return 1 if failed else 0
    for wanted in ("map", "bank", "map_file", "shared", "palettes", "psnr"):
        if wanted not in seen:
            print(f"no manifest has {wanted}: the tests no longer write every kind")
            failed += 1
    if sample is None:
        print("no manifest has a map and no bank, to try the schema on")
        failed += 1
    else:
        for what, bad in mutations(sample):
            if not problems(validator, bad):
                print(f"the schema accepts {what}")
                failed += 1
        for what, bad in map_file_mutations(banked) if banked else []:
            if not problems(validator, bad):
                print(f"the schema accepts {what}")
                failed += 1
        for what, bad in budget_mutations(budget) if budget else []:
            if not problems(validator, bad):
                print(f"the schema accepts {what}")
                failed += 1
        good = copy.deepcopy(sample)
        good["warnings"] = ["image block length disagrees with its size"]
        for problem in problems(validator, good):
            print(f"with warnings: {problem}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
