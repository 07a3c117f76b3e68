#!/usr/bin/python3
"""Fails unless every test of a suite runs in exactly one of the suite's ctest entries.

A suite whose slow tests run in entries of their own (kvmr_split_test) leaves them out of its own entry; a
test left out of every entry, or run in two, would pass unseen. The entries are read as ctest holds them
(--show-only=json-v1) and each is asked what it runs (--gtest_list_tests with its arguments and its GTEST_
variables). A table run in parts counts as run once when entries of parts 0 .. N-1 of N, one each, run it.

    suiteentries.py <ctest> <build dir> <suite program>
"""

import json
import os
import re
import subprocess
import sys
import tempfile

PART_VARIABLE = "KVMR_TABLE_PART"


def entries_of(ctest, build_dir, program):
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, check=True, capture_output=True,
                           text=True).stdout
    entries = []
    for test in json.loads(shown)["tests"]:
        command = test.get("command")
        if not command or os.path.realpath(command[0]) != os.path.realpath(program):
            continue
        environment = {}
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for setting in prop["value"]:
                    name, _, value = setting.partition("=")
                    environment[name] = value  # the later of two settings wins, as in ctest
        entries.append((test["name"], command[1:], environment))
    return entries


def tests_run(program, arguments, selection):
    """The tests that `program` runs given `arguments` and the GTEST_ variables `selection`."""
    environment = {name: value for name, value in os.environ.items() if not name.startswith("GTEST_")}
    environment.update(selection)
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "tests.json")
        subprocess.run([program, *arguments, "--gtest_list_tests", "--gtest_output=json:" + listing],
                       env=environment, check=True, stdout=subprocess.DEVNULL)
        with open(listing) as listed:
            suites = json.load(listed)["testsuites"]
    return {suite["name"] + "." + test["name"] for suite in suites for test in suite["testsuite"]}


def faults(every, runs):
    """What is wrong with where the tests in `every` run, given the entries (name, part) that run each."""
    found = []
    for test in sorted(every):
        whole = [name for name, part in runs.get(test, []) if part is None]
        parts = sorted(part for _, part in runs.get(test, []) if part is not None)
        if len(whole) == 1 and not parts:
            continue
        if parts and not whole:
            count = re.fullmatch(r"\d+/(\d+)", parts[0])
            expected = sorted(f"{i}/{count.group(1)}" for i in range(int(count.group(1)))) if count else None
            if parts == expected:
                continue
        places = whole + [f"part {part}" for part in parts]
        found.append(f"{test}: in {', '.join(places) if places else 'no entry'}")
    return found


def main():
    ctest, build_dir, program = sys.argv[1:]
    if not os.access(program, os.X_OK):
        print(f"{program} is not built")
        return 1
    runs = {}
    entries = entries_of(ctest, build_dir, program)
    for name, arguments, environment in entries:
        selection = {key: value for key, value in environment.items() if key.startswith("GTEST_")}
        for test in tests_run(program, arguments, selection):
            runs.setdefault(test, []).append((name, environment.get(PART_VARIABLE)))
    every = tests_run(program, [], {})
    found = faults(every, runs)
    for fault in found:
        print(fault)
    print(f"{len(every)} tests of {os.path.basename(program)} in {len(entries)} entries: {len(found)} misplaced")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
