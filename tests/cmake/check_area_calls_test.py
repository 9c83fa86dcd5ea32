#!/usr/bin/python3
"""The area call check (cmake/check_area_calls.py), run over small trees of objects of its own.

Each case is a few areas, each compiled from its own units, an allowed list, and what the check
must say: nothing (the tree passes and the stamp is written), or exactly the calls it refuses and
the lines it calls stale. The areas, bottom up:

    low  <-  iface (no objects)  <-  mid  <-  high
    low  <-  side

so high sees mid, iface and low; side sees low only; low sees nothing.

    check_area_calls_test.py --check <script> --cxx <compiler> --nm <nm> --cxxfilt <c++filt>
"""
import argparse
import os
import subprocess
import sys
import tempfile

BELOW = {"low": [], "iface": ["low"], "mid": ["iface"], "high": ["mid"], "side": ["low"]}

# The graph object's pattern: a class declared low whose key function (and so its vtable) is
# defined low, and another virtual member defined high.
SHAPE_LOW = """#include <string>
struct shape { virtual ~shape(); virtual int area(const std::string& unit) const; };
shape::~shape() {}
"""
SHAPE_HIGH = """#include <string>
struct shape { virtual ~shape(); virtual int area(const std::string& unit) const; };
int shape::area(const std::string& unit) const { return int(unit.size()); }
"""

# name: (areas {area: [unit text, ...]}, allowed lines, refused calls, stale lines)
CASES = {
    "calls down, two areas down and through one without objects": (
        {"low": ["int low_f() { return 1; }"],
         "mid": ["int low_f(); int mid_f() { return low_f(); }"],
         "high": ["int low_f(); int mid_f(); int high_f() { return low_f() + mid_f(); }"]},
        [], [], []),
    "a call between two units of one area, and into the C library": (
        {"low": ["int low_g(); int low_f() { return low_g(); }",
                 "extern \"C\" unsigned long strlen(const char*); int low_g() { return int(strlen(\"x\")); }"]},
        [], [], []),
    "a call up": (
        {"low": ["int high_f(); int low_f() { return high_f(); }"],
         "mid": ["int mid_f() { return 2; }"],
         "high": ["int high_f() { return 3; }"]},
        [], ["low -> high: high_f()"], []),
    "a call up that the list holds": (
        {"low": ["int high_f(); int low_f() { return high_f(); }"],
         "high": ["int high_f() { return 3; }"]},
        ["low -> high: high_f()"], [], []),
    "a call beside, into an area that is not below": (
        {"low": ["int low_f() { return 1; }"],
         "mid": ["int side_f(); int mid_f() { return side_f(); }"],
         "side": ["int low_f(); int side_f() { return low_f(); }"]},
        [], ["mid -> side: side_f()"], []),
    "a vtable below naming a member defined above": (
        {"low": [SHAPE_LOW], "high": [SHAPE_HIGH]},
        [], ["low -> high: shape::area(std::string const&) const"], []),
    "a line that is no longer a call, beside one that is": (
        {"low": ["int high_f(); int low_f() { return high_f(); }"],
         "high": ["int high_f() { return 3; } int high_g() { return 4; }"]},
        ["low -> high: high_f()", "low -> high: high_g()", "# a comment", ""],
        [], ["low -> high: high_g()"]),
    "a template instantiated only above": (
        {"low": ["template <class T> T twice(T v); int low_f() { return twice(1); }"],
         "high": ["template <class T> T twice(T v) { return v + v; } int high_f() { return twice(3); }"]},
        [], ["low -> high: int twice<int>(int)"], []),
    "a symbol defined both below and above": (
        {"low": ["template <class T> T twice(T v) { return v + v; } int low_f() { return twice(1); }"],
         "mid": ["template <class T> T twice(T v); int mid_f() { return twice(2); }"],
         "high": ["template <class T> T twice(T v) { return v + v; } int high_f() { return twice(3); }"]},
        [], [], []),
}

REFUSED = ": a call into an area above, not in the allowed list: "
STALE = ": listed, but no longer a call into an area above (remove the line): "


def build(work, cxx, areas):
    """Writes the AREAS file of one case, compiling each unit into an object of its area."""
    lines = []
    for area in BELOW:
        objects = []
        for i, text in enumerate(areas.get(area, [])):
            src = os.path.join(work, "%s_%d.cpp" % (area, i))
            with open(src, "w") as f:
                f.write(text + "\n")
            obj = src[:-4] + ".o"
            # -fno-inline keeps the template of the last case out of line in every area.
            subprocess.run([cxx, "-std=c++17", "-O1", "-fno-inline", "-fPIC", "-c", src, "-o", obj], check=True)
            objects.append(obj)
        lines.append("%s|%s|%s" % (area, ",".join(BELOW[area]), ";".join(objects)))
    path = os.path.join(work, "areas.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def main():
    p = argparse.ArgumentParser()
    for name in ("check", "cxx", "nm", "cxxfilt"):
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    scratch = os.environ.get("VORN_TEST_TMP")
    if scratch:
        os.makedirs(scratch, exist_ok=True)
    failed = 0
    for name, (areas, allowed, refused, stale) in CASES.items():
        with tempfile.TemporaryDirectory(dir=scratch) as work:
            areas_file = build(work, a.cxx, areas)
            allowed_file = os.path.join(work, "allowed.txt")
            with open(allowed_file, "w") as f:
                f.write("".join(line + "\n" for line in allowed))
            stamp = os.path.join(work, "stamp")
            run = subprocess.run([sys.executable, a.check, areas_file, allowed_file, "--nm", a.nm,
                                  "--cxxfilt", a.cxxfilt, "--stamp", stamp], capture_output=True, text=True)
            got_refused = sorted(l.split(REFUSED, 1)[1] for l in run.stdout.splitlines() if REFUSED in l)
            got_stale = sorted(l.split(STALE, 1)[1] for l in run.stdout.splitlines() if STALE in l)
            want_pass = not refused and not stale
            ok = (got_refused == sorted(refused) and got_stale == sorted(stale)
                  and (run.returncode == 0) == want_pass and os.path.exists(stamp) == want_pass)
            if not ok:
                failed += 1
                print("case %r: exit %d, refused %s, stale %s; expected refused %s, stale %s\n%s%s"
                      % (name, run.returncode, got_refused, got_stale, refused, stale, run.stdout, run.stderr))
    if failed:
        print("%d case(s) of the area call check went wrong" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
