#!/usr/bin/python3
"""The thread-safety check (vorn_thread_safety_check in cmake/VornHelpers.cmake), run over units that
break the documented locking of the annotated code.

Each case is compiled as the build's check compiles a source (clang with the check's flags and the
response file of the area the source belongs to) and must give what the table says: nothing (the
unit passes), or a failure whose report holds each expected text. A case is either a small unit over
a real header, or a real source with one fault planted in it (a text of the source, or of a header
it includes, replaced): a planted case fails on its own when the source no longer holds the text,
so that it is mended with the source rather than passing without testing anything.

    check_thread_safety_test.py --clang <clang++> --flags "<flags>" --source <tree> --build <build dir>
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

# A call of the Python module over a handler's guard and the catalogue lock (dezezaz/native_support.h).
MODULE = """#include "dezezaz/native_support.h"
using vorn::gnn::db_impl::catalogue_lock;
using vorn::gnn::db_impl::handler_guard;
bool refused();
void call(handler_guard* guard) {
  %s
}
"""

GUARD = "graph/inmem-db/src/v2/store/graph_guard.cpp"
CATALOGUE = "graph/inmem-db/src/db_manager.cpp"
TABLES = "graph/inmem-db/src/db_manager_internal.h"
REGISTRY = "graph/inmem-db/src/graph_registry.cpp"
HANDLER = "gnn/cpp/db_impl/src/db_handler.cpp"

# name: (target whose flags compile it, a unit's text or (source, {file: (text, planted text)}),
#        the texts the failure must report, or None for a unit that passes)
CASES = {
    "a reload: the handler's guard alone, then the catalogue lock": (
        "vorncall", MODULE % "guard->lock(); catalogue_lock.lock(); catalogue_lock.unlock(); guard->unlock();",
        None),
    "a derived graph: the handler's guard shared, then the catalogue lock": (
        "vorncall",
        MODULE % "guard->lock_shared(); catalogue_lock.lock(); catalogue_lock.unlock(); guard->unlock_shared();",
        None),
    "the catalogue lock, then the handler's guard": (
        "vorncall", MODULE % "catalogue_lock.lock(); guard->lock(); guard->unlock(); catalogue_lock.unlock();",
        ["mutex 'guard_' must be acquired before 'catalogue_lock'"]),
    "the catalogue lock, then the handler's guard shared": (
        "vorncall",
        MODULE % "catalogue_lock.lock(); guard->lock_shared(); guard->unlock_shared(); catalogue_lock.unlock();",
        ["mutex 'guard_' must be acquired before 'catalogue_lock'"]),
    "a handler's guard left held on an early return": (
        "vorncall", MODULE % "guard->lock_shared(); if (refused()) return; guard->unlock_shared();",
        ["mutex 'guard->guard_' is not held on every path through here"]),
    "the catalogue lock let go twice": (
        "vorncall", MODULE % "catalogue_lock.lock(); catalogue_lock.unlock(); catalogue_lock.unlock();",
        ["releasing mutex 'catalogue_lock' that was not held"]),
    "the graph guard: a leaving writer counts the waiting readers in without the guard's mutex": (
        "weave",
        (GUARD, {GUARD: ("void graph_guard::leave_write() noexcept {\n  locks::unique_lock lock(mu_);\n",
                         "void graph_guard::leave_write() noexcept {\n")}),
        ["writing variable 'blocked_readers_' requires holding mutex 'mu_'",
         "writing variable 'grants_' requires holding mutex 'mu_'"]),
    "the graph guard: the last reader out leaves a write while holding the guard's mutex": (
        "weave",
        (GUARD, {GUARD: ("    locks::unique_lock lock(mu_);\n    cv_.notify_all();\n",
                         "    locks::unique_lock lock(mu_);\n    leave_write();\n")}),
        ["cannot call function 'leave_write' while mutex 'mu_' is held"]),
    "the catalogue: its graphs counted under std::lock_guard, which the analysis does not see": (
        "weave",
        (CATALOGUE, {CATALOGUE: ("  locks::unique_lock lk(t->mu);\n  return t->active.size();",
                                 "  std::lock_guard lk(t->mu);\n  return t->active.size();")}),
        ["reading variable 'active' requires holding mutex 't->mu'"]),
    "the catalogue: a table helper that calls another while holding the tables' mutex": (
        "weave",
        (CATALOGUE, {TABLES: ("    locks::unique_lock lk(mu);\n    return active.find(name) != active.end();",
                              "    locks::unique_lock lk(mu);\n    return active.find(name) != active.end()"
                              " && building_status(name) != S_OK;")}),
        ["cannot call function 'building_status' while mutex 'mu' is held"]),
    "the registry: a graph unregistered without the registry's mutex": (
        "weave",
        (REGISTRY, {REGISTRY: ("  locks::unique_lock lock(r.mu);\n  return r.graphs.erase(",
                               "  return r.graphs.erase(")}),
        ["reading variable 'graphs' requires holding mutex 'r.mu'"]),
    "the data handler: the catalogue's configuration recorded without its lock": (
        "weave",
        (HANDLER, {HANDLER: ("  locks::unique_lock lock(catalogue_config_lock);\n", "")}),
        ["requires holding mutex 'catalogue_config_lock'"]),
}


def plant(work, source_root, source, faults):
    """Writes the planted files under work (a tree searched before the source's include roots) and
    returns the unit to compile, or the text of the first fault that no longer fits its file."""
    unit = os.path.join(source_root, source)
    for path, (text, planted) in faults.items():
        with open(os.path.join(source_root, path)) as f:
            content = f.read()
        if content.count(text) != 1:
            return None, path
        target = os.path.join(work, "root", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(content.replace(text, planted))
        if path == source:
            unit = target
    return unit, None


def main():
    p = argparse.ArgumentParser()
    for name in ("clang", "flags", "source", "build"):
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    flags = shlex.split(a.flags)
    scratch = os.environ.get("VORN_TEST_TMP")
    if scratch:
        os.makedirs(scratch, exist_ok=True)
    failed = 0
    for name, (target, unit, expected) in CASES.items():
        with tempfile.TemporaryDirectory(dir=scratch) as work:
            if isinstance(unit, str):
                path = os.path.join(work, "unit.cpp")
                with open(path, "w") as f:
                    f.write(unit)
            else:
                path, stale = plant(work, a.source, *unit)
                if stale:
                    failed += 1
                    print("case %r: %s no longer holds the text the fault is planted in: update the case"
                          % (name, stale))
                    continue
            rsp = os.path.join(a.build, "thread_safety", target + ".rsp")
            run = subprocess.run([a.clang, "-I" + os.path.join(work, "root"), "@" + rsp] + flags + [path],
                                 capture_output=True, text=True)
            report = run.stdout + run.stderr
            if expected is None:
                ok = run.returncode == 0 and not report.strip()
            else:
                ok = run.returncode != 0 and all(text in report for text in expected)
            if not ok:
                failed += 1
                print("case %r: exit %d, expected %s\n%s" % (name, run.returncode, expected or "a pass", report))
    if failed:
        print("%d case(s) of the thread-safety check went wrong" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
