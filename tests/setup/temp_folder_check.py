#!/usr/bin/env python3
"""Fails naming each place in the tests and benchmarks that writes into the
system's temporary folder by its name ("/tmp/..."): their files belong in
TMPDIR, which in a ctest run is a folder of the build that the last test,
test_temp_left_empty, finds empty, so that what a test leaves is seen.

temp_folder_check.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

# A name made in the system's temporary folder: a mkdtemp or mkstemp
# pattern there, or one of ours. Paths that are only text in a case (a
# project's path that is never opened) are not made.
NAMED = re.compile(r'"/tmp/(?:quorl[^"]*|[^"]*XXXXXX)"')


def main():
    source = Path(sys.argv[1]).resolve()
    found = []
    for folder in ("tests", "bench"):
        for path in sorted((source / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".mjs", ".py", ".sh") or not path.is_file():
                continue
            if path.parent == source / "tests" / "setup":
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if NAMED.search(line):
                    found.append(f"{path.relative_to(source)}:{number}: {line.strip()}")
    for place in found:
        print(place)
    print(f"{len(found)} places name the system's temporary folder instead of TMPDIR")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
