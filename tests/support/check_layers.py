#!/usr/bin/env python3
"""The device's libraries are layered: the OS layer includes only its own headers, the device
layer the OS layer's and its own, the web layer the OS layer's and its own; no library code
includes a program's header. Every library file sits in a layer's folder, and a quoted include
names a header that exists. The build declares the same order: each layer's target in
common/CMakeLists.txt links exactly the layers below it."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1])

# Folder of include/ or common/ -> layer. libevents (events/) is built on the device layer.
LAYER_OF_FOLDER = {"os": "os", "device": "device", "sat": "device", "local": "device",
                   "web": "web", "export": "web"}
ALLOWED = {"os": {"os"}, "device": {"os", "device"}, "web": {"os", "web"}}
LIBEVENTS = ["event_list.cpp", "event_memory.cpp", "byte_exports.cpp", "event_list_lines.h"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)

failures = []


def layer_of(rel):
    """The layer of a library file (a path relative to ROOT), or None outside the library."""
    parts = rel.split("/")
    if parts[0] in ("include", "common"):
        return LAYER_OF_FOLDER.get(parts[1]) if len(parts) > 2 else "none"
    if parts[0] == "events" and parts[-1] in LIBEVENTS:
        return "device"
    return None


def library_files():
    for top in ("include", "common"):
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path
    for name in LIBEVENTS:
        yield ROOT / "events" / name


for path in library_files():
    rel = path.relative_to(ROOT).as_posix()
    layer = layer_of(rel)
    if layer is None or layer == "none":
        failures.append(f"{rel}: in no layer's folder")
        continue
    for m in INCLUDE.finditer(path.read_text(encoding="utf-8", errors="replace")):
        kind, name = m.groups()
        found = [p for p in (path.parent / name, ROOT / "include" / name) if p.is_file()]
        if kind == "<":
            if (ROOT / "include" / name).is_file():
                failures.append(f"{rel}: <{name}> is a header of the device's library")
            continue
        if not found:
            failures.append(f'{rel}: "{name}" is no header of the library (a program\'s?)')
            continue
        target = found[0].resolve().relative_to(ROOT.resolve()).as_posix()
        target_layer = layer_of(target)
        if target_layer not in ALLOWED[layer]:
            failures.append(f'{rel}: the {layer} layer includes "{name}" '
                            f"({target_layer or 'a program'}'s)")

# The layers' targets and the layers each links (common/CMakeLists.txt).
LINKS = re.compile(r"target_link_libraries\(omu_(\w+)_layer\s([^)]*)\)")
declared = {layer: set() for layer in ALLOWED}
for m in LINKS.finditer((ROOT / "common" / "CMakeLists.txt").read_text(encoding="utf-8")):
    if m.group(1) in declared:
        declared[m.group(1)] |= set(re.findall(r"\bomu_(\w+)_layer\b", m.group(2)))
for layer, links in declared.items():
    if links != ALLOWED[layer] - {layer}:
        failures.append(f"common/CMakeLists.txt: omu_{layer}_layer links "
                        f"{sorted(links) or 'no layer'}, its layers below are "
                        f"{sorted(ALLOWED[layer] - {layer}) or 'none'}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
