#!/usr/bin/env python3
"""The device's libraries (include/ and common/) neither end the program nor print: they return
their errors or hand their texts to the caller's report sink, and the program prints and ends.
A place that calls exit, _exit or abort, or writes to stdout or stderr, fails this check until it
is reviewed and listed here with its count."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1])

# file -> number of such calls, and why each is right where it is.
REVIEWED = {
    "common/os/process.cpp": (2, "_exit in the forked child when execv fails, in the detaching child"),
    "common/os/cli.cpp": (7, "program support: the --version answer, the stdout and stderr reports, "
                          "fatal() for a main, the programs' answer to failing System V calls"),
}

EXIT = re.compile(r"\b(?:std::)?(?:exit|_exit|_Exit|quick_exit|abort)\s*\(")
PRINT = re.compile(r"\b(?:std::)?(?:printf|vprintf|puts|putchar|perror)\s*\(")
STREAM = re.compile(r"\b(?:stdout|stderr|std::cout|std::cerr|std::clog)\b")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)

failures = []
for top in ("include", "common"):
    for path in sorted((ROOT / top).rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(ROOT).as_posix()
        code = COMMENT_OR_TEXT.sub('""', path.read_text(encoding="utf-8", errors="replace"))
        found = sum(len(p.findall(code)) for p in (EXIT, PRINT, STREAM))
        listed = REVIEWED.get(rel) or (0, "")
        if found > listed[0]:
            failures.append(f"{rel}: {found} exits or prints, {listed[0]} listed "
                            "(return the error or take a report sink)")
        elif found < listed[0]:
            failures.append(f"{rel}: {found} exits or prints, {listed[0]} listed: lower the count")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
