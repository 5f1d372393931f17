#!/usr/bin/env python3
"""Checks that the build keeps each folder's library to what it declares: a unit compiled with the
flags of a core library cannot include a widget header or a header of a library it does not use,
and can include one that it does. Takes the build folder; reads its compile_commands.json."""
import json
import os
import re
import subprocess
import sys
import tempfile

# (a unit whose flags are used, what it includes, whether that must compile)
CASES = [
    ("decode/LaserNode.cpp", "#include <QWidget>", False),
    ("files/time/TimeIndex.cpp", "#include <QDialog>", False),
    ("graph/TimeAxis.cpp", "#include <QWidget>", False),
    ("files/time/TimeIndex.cpp", '#include "decode/LaserNode.h"', False),
    ("graph/TimeAxis.cpp", '#include "files/record/LogFile.h"', False),
    ("serial/SerialPort.cpp", '#include "files/timeline/Recording.h"', False),
    ("vehicles/VehicleDetector.cpp", '#include "app/QMXDlg.h"', False),
    ("files/archive/ArchiveReader.cpp", '#include "files/timeline/Recording.h"', False),
    ("graph/TimeAxis.cpp", '#include "files/time/TimeIndex.h"', True),
    ("files/timeline/Recording.cpp", '#include "files/archive/ArchiveReader.h"', True),
    ("app/QMXDlg.cpp", "#include <QWidget>", True),
]


def command_for(entries, unit):
    for entry in entries:
        if entry["file"].endswith("/" + unit):
            return entry
    sys.exit(f"LibraryBoundaries: no compile command for {unit}")


def main():
    build = sys.argv[1]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.cpp")
        for unit, line, must_compile in CASES:
            with open(probe, "w") as f:
                f.write(line + "\nint probe;\n")
            entry = command_for(entries, unit)
            command = re.sub(r" -o \S+", " ", entry["command"])
            command = re.sub(r" -c \S+", " -c " + probe, command) + " -fsyntax-only"
            # ccache is left out: a probe is not worth caching.
            command = re.sub(r"^.*?ccache ", "", command)
            result = subprocess.run(command, shell=True, cwd=entry["directory"], capture_output=True, text=True)
            compiled = result.returncode == 0
            verdict = "ok" if compiled == must_compile else "WRONG"
            print(f"{verdict}: {line} in {unit} {'compiles' if compiled else 'does not compile'}")
            if compiled != must_compile:
                failures += 1
                print(result.stderr[-2000:])
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
