#!/usr/bin/env python3
"""Fails naming each program that the build, the tests or the benchmarks run
and that no package of scripts/packages.txt brings, so that ./test.sh on a
fresh machine installs all they need.

A program is one that a CMakeLists finds (find_program), that a test asks for
by name (needed_program("...")), or that a test or benchmark starts by name
(execlp, ChildProcess::start, run_program). A package brings it when the
program's file belongs to a listed package or to one these depend on, or to
a package every Debian system has (essential or required); a line of the
list whose second word names the program counts wherever the program is
found (node and npm may come from elsewhere).

programs_check.py SOURCE_DIR [PACKAGE_LIST]
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

FOUND_IN_CMAKE = re.compile(r"find_program\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)")
NAMED_IN_CODE = re.compile(
    r'(?:needed_program|execlp|execvp)\(\s*"([^"/]+)"'
    r'|(?:ChildProcess::start|run_program)\(\s*\{\s*"([^"/]+)"'
)


def programs_named(source: Path):
    """{program: first place that names it}."""
    named = {}
    for folder in ("src", "tests", "bench", "mcp_server", "cmake"):
        for path in sorted((source / folder).rglob("*")):
            if not path.is_file():
                continue
            if path.name == "CMakeLists.txt" or path.suffix == ".cmake":
                pattern = FOUND_IN_CMAKE
            elif path.suffix in (".cpp", ".h") and folder in ("tests", "bench"):
                pattern = NAMED_IN_CODE
            else:
                continue
            text = path.read_text(errors="replace")
            for match in pattern.finditer(text):
                name = next(group for group in match.groups() if group)
                line = text.count("\n", 0, match.start()) + 1
                named.setdefault(name, f"{path.relative_to(source)}:{line}")
    return named


def listed(package_list: Path):
    """The list's packages, and the programs its lines name as their own."""
    packages, own_programs = set(), set()
    for line in package_list.read_text().splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        packages.add(words[0])
        own_programs.update(words[1:2])
    return packages, own_programs


def installed_packages():
    """{name: (dependency names, base system?)} of the installed packages;
    a virtual name some package provides maps to that package's record."""
    fields = "${Package}\t${Status}\t${Essential}\t${Priority}\t${Depends}, ${Pre-Depends}\t${Provides}\n"
    out = subprocess.run(
        ["dpkg-query", "-W", "-f=" + fields], check=True, capture_output=True, text=True
    ).stdout
    records, provided = {}, {}
    for row in out.splitlines():
        name, status, essential, priority, depends, provides = (row.split("\t") + [""] * 6)[:6]
        if not status.endswith(" installed"):
            continue
        alternatives = [
            re.split(r"[\s:(]", choice.strip())[0]
            for item in depends.split(",")
            for choice in item.split("|")
            if choice.strip()
        ]
        records[name] = (alternatives, essential == "yes" or priority == "required")
        for item in provides.split(","):
            if item.strip():
                provided.setdefault(re.split(r"[\s(]", item.strip())[0], []).append(name)
    return records, provided


def closure(packages, records, provided):
    reached, waiting = set(), list(packages)
    while waiting:
        name = waiting.pop()
        for real in [name] if name in records else provided.get(name, []):
            if real in reached:
                continue
            reached.add(real)
            waiting.extend(records[real][0])
    return reached


def owner(program_path: str):
    """The package a program's file belongs to, or None."""
    real = os.path.realpath(program_path)
    candidates = []
    for path in (program_path, real):
        candidates.append(path)
        # On a merged /usr a file may be registered under either name.
        if path.startswith("/usr/"):
            candidates.append(path[4:])
        else:
            candidates.append("/usr" + path)
    for path in candidates:
        result = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if result.returncode == 0:
            for line in result.stdout.splitlines():
                package, _, owned = line.partition(": ")
                if owned.strip() == path and "diversion" not in package:
                    return package.split(":")[0].split(",")[0].strip()
    return None


def main():
    source = Path(sys.argv[1]).resolve()
    package_list = Path(sys.argv[2]) if len(sys.argv) > 2 else source / "scripts" / "packages.txt"
    packages, own_programs = listed(package_list)
    records, provided = installed_packages()
    brought = closure(packages, records, provided)
    named = programs_named(source)
    if not named:
        print("no program found in the sources: the patterns no longer match them")
        return 1
    missing = []
    for program, where in sorted(named.items()):
        path = shutil.which(program)
        if path is None:
            missing.append(f"{program} (run at {where}) is not installed, and no package of "
                           f"{package_list.name} brought it")
            continue
        if program in own_programs:
            continue
        package = owner(path)
        if package is None:
            missing.append(f"{program} (run at {where}) is {path}, which no Debian package "
                           f"installed: name its package in {package_list.name}")
        elif package not in brought and not records.get(package, ([], False))[1]:
            missing.append(f"{program} (run at {where}) comes from the package {package}, "
                           f"which {package_list.name} does not bring")
    for line in missing:
        print(line)
    print(f"{len(named)} programs checked ({' '.join(sorted(named))}), "
          f"{len(missing)} not brought by {package_list}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
