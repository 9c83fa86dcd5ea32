#!/usr/bin/python3
"""Runs one family of oracle checks: answers of the graph engine, through the oracle driver,
against NetworkX and numpy. Exits non-zero when a check fails.

    run_oracle.py --driver <oracle_driver> --family <community|colouring|similarity|paths|queries|analytics|allpaths|shortest|patterns|filtered> --work <dir>

A family is one module of checks/ with run(driver) -> list of failure messages; it builds
checks.driver.TypedGraph graphs (NetworkX generators help), asks the driver for answers
(driver.run(command, graph, **options)) and counts every comparison with driver.check. To add one:
write the module, add the driver commands it needs to oracle_driver.cpp, and name the family in
tests/oracle/CMakeLists.txt.
"""
import argparse
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from checks.driver import Driver  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--family", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    family = importlib.import_module("checks." + args.family)
    driver = Driver(args.driver, args.work)
    failures = family.run(driver)
    for f in failures:
        print("FAIL:", f)
    print("%s: %d checks, %d failed" % (args.family, driver.checks, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
