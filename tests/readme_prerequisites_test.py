#!/usr/bin/env python3
"""The README's Prerequisites name exactly the packages that prerequisites.sh installs: its
first item those for building the tool, its second those the tests add. And the Quick start's
log in /tmp is named after the user who runs it: the library refuses a log there that another
user made, so one fixed name would work for the first user of a machine alone."""
import re
import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
readme = (root / "README.md").read_text()
section = readme.split("\n## Prerequisites\n", 1)[1].split("\n## ", 1)[0]
items = re.findall(r"^- (.*?)(?=^- |\Z)", section, re.M | re.S)


def named(item):
    """The packages an item names: its quoted words, outside parentheses."""
    return set(re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", item)))


def listed(which):
    out = subprocess.run([str(root / "prerequisites.sh"), "--list", which], check=True,
                         capture_output=True, text=True).stdout
    return set(out.split())


failures = []
if len(items) != 2:
    failures.append(f"expected two items in Prerequisites, found {len(items)}")
else:
    tool, tests = listed("tool"), listed("tests")
    for name, in_readme, in_script in (("tool", named(items[0]), tool),
                                       ("tests", named(items[1]), tests - tool)):
        if in_readme != in_script:
            failures.append(f"{name}: README only {sorted(in_readme - in_script)}, "
                            f"prerequisites.sh only {sorted(in_script - in_readme)}")
quick_start = readme.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
logs = re.findall(r"/tmp/(?:\$\([^)]*\)|[^\s$])+\.log", quick_start)
if not logs or any("$(id -un)" not in log for log in logs):
    failures.append(f"Quick start: logs in /tmp not named after the user: {logs}")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
