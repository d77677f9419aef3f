#!/usr/bin/env python3
"""The Prerequisites in docs/testing.md name exactly the packages that prerequisites.sh
installs: their first item those for building the tool, their second those the tests add. And
the README's Quick start links to them, and its log in /tmp is named after the user who runs it:
the library refuses a log there that another user made, so one fixed name would work for the
first user of a machine alone."""
import re
import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
readme = (root / "README.md").read_text()
testing = (root / "docs" / "testing.md").read_text()
failures = []


def section(text, heading, where):
    """The text under a second-level heading, up to the next; empty, and a failure, if none."""
    halves = text.split(f"\n## {heading}\n", 1)
    if len(halves) != 2:
        failures.append(f"{where} has no section {heading!r}")
        return ""
    return halves[1].split("\n## ", 1)[0]


items = re.findall(r"^- (.*?)(?=^- |\Z)", section(testing, "Prerequisites", "docs/testing.md"),
                   re.M | re.S)


def named(item):
    """The packages an item names: its quoted words, outside parentheses."""
    return set(re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", item)))


def listed(which):
    out = subprocess.run([str(root / "prerequisites.sh"), "--list", which], check=True,
                         capture_output=True, text=True).stdout
    return set(out.split())


if len(items) != 2:
    failures.append(f"expected two items in docs/testing.md's Prerequisites, found {len(items)}")
else:
    tool, tests = listed("tool"), listed("tests")
    for name, in_docs, in_script in (("tool", named(items[0]), tool),
                                       ("tests", named(items[1]), tests - tool)):
        if in_docs != in_script:
            failures.append(f"{name}: docs/testing.md only {sorted(in_docs - in_script)}, "
                            f"prerequisites.sh only {sorted(in_script - in_docs)}")
quick_start = section(readme, "Quick start", "README.md")
if "(docs/testing.md#prerequisites)" not in quick_start:
    failures.append("Quick start: no link to the Prerequisites in docs/testing.md")
logs = re.findall(r"/tmp/(?:\$\([^)]*\)|[^\s$])+\.log", quick_start)
if not logs or any("$(id -un)" not in log for log in logs):
    failures.append(f"Quick start: logs in /tmp not named after the user: {logs}")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
