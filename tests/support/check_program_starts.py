#!/usr/bin/env python3
"""The shipped code starts programs only through os::start_program, run_program and
start_detached (fork and execv of a full path, no shell), and only at the places listed here,
each of which starts a fixed program or a name that passed is_plain_file_name. A new place, a
shell or another exec call fails this check until it is reviewed and listed."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1])
SHIPPED = ["common", "sat", "adc8", "server", "events", "cgi", "plug-in", "sattool", "include"]

# file -> number of program starts, and why each is safe.
REVIEWED = {
    "events/evcollect.cpp": (1, "driver and plug-in names from their directories, is_plain_file_name"),
    "cgi/calibration/calibrate.cpp": (1, "the fixed reload script"),
    "cgi/regexport/export.cpp": (1, "contributors' names read with is_plain_file_name"),
    "common/sat_bus_owner.cpp": (2, "systemctl with the daemon's fixed unit names, the fixed daemon path"),
    "cgi/satpanel/saves.cpp": (1, "the fixed reload script"),
    "sattool/board.cpp": (1, "/bin/tar with fixed texts and numbers"),
}

FORBIDDEN = re.compile(
    r"\b(system|popen|execl|execlp|execle|execvp|execvpe|execve|posix_spawnp?)\s*\(|\"/bin/sh\"|\"sh\"")
START = re.compile(r"\b(start_program|run_program|start_detached)\s*\(")

failures = []
for top in SHIPPED:
    for path in sorted((ROOT / top).rglob("*")):
        if path.suffix not in (".cpp", ".h", ".c"):
            continue
        rel = path.relative_to(ROOT).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        code = re.sub(r"//.*", "", text)
        for m in FORBIDDEN.finditer(code):
            # The one shell: a script without "#!" run as /bin/sh PATH ARGS, never command text.
            if rel == "common/process.cpp" and m.group(0) == '"/bin/sh"':
                continue
            failures.append(f"{rel}: {m.group(0).strip()} (programs start without a shell)")
        if rel in ("common/process.cpp", "include/os/process.h"):
            continue  # the one home of fork and execv
        starts = len(START.findall(code))
        expected = REVIEWED.get(rel, (0, ""))[0]
        if starts != expected:
            failures.append(f"{rel}: {starts} program starts, {expected} reviewed")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
