#!/usr/bin/python3
"""Refuses a call from an area of libweave into an area above it that the allowed list does not hold.

The areas are linked into one shared library, so the linker resolves a symbol that an area uses
wherever it is defined: a function declared in an area below and defined in an area above links.
This check reads the areas' object files with nm and lists every global symbol that an area uses
(undefined in its own objects) and that only areas not below it define. Each such reference must
be a line of the allowed list, and each line of the list must still be such a reference, so the
list says exactly which calls go up and can only shrink unless a line is added on purpose.

    check_area_calls.py AREAS ALLOWED [--nm NM] [--cxxfilt CXXFILT] [--stamp FILE]
    check_area_calls.py AREAS --print

AREAS, written by the build (<build>/area_calls.txt), holds one area a line:
    <area>|<areas directly below it, comma-separated>|<its object files, semicolon-separated>
(an area without objects, a header-only one, has an empty third field). An area sees every area
below it, directly or through others. Symbols that no area defines (the standard library,
libbedrock, oneTBB) are not checked.

ALLOWED holds one reference a line, "<calling area> -> <defining area>: <symbol, demangled>";
blank lines and lines starting with '#' are skipped. On success the STAMP file is touched; on a
refusal every reference the list lacks and every line that is no longer a reference is printed
and the exit status is 1. --print writes the references found, in the list's form, to standard
output (to see what changed, or to write the list afresh) and exits 0.
"""
import argparse
import os
import subprocess
import sys


def read_areas(path):
    """[(name, [direct below], [objects])] in file order."""
    areas = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            parts = line.split("|")
            if len(parts) != 3 or not parts[0]:
                sys.exit("%s:%d: expected <area>|<below>|<objects>, got %r" % (path, number, line))
            below = [b for b in parts[1].split(",") if b]
            objects = [o for o in parts[2].split(";") if o]
            areas.append((parts[0], below, objects))
    return areas


def symbols(nm, areas):
    """{area: (defined, used)}: the global symbols each area's objects define, and those they use
    undefined. One nm run reads every object (nm takes longer to start than to read them)."""
    owner = {}
    for name, _, objects in areas:
        for o in objects:
            owner[o] = name
    read = {name: (set(), set()) for name, _, _ in areas}
    if not owner:
        return read
    run = subprocess.run([nm, "-P", "-A"] + list(owner), capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("nm failed:\n%s" % run.stderr)
    for line in run.stdout.splitlines():
        # "<object>: <symbol> <kind> [<value> <size>]"
        path, _, rest = line.partition(": ")
        fields = rest.split()
        if path not in owner or len(fields) < 2:
            continue
        defined, used = read[owner[path]]
        name, kind = fields[0], fields[1]
        if kind in "Uwv":
            used.add(name)
        elif kind.isupper() or kind in "ui":
            # A global definition; a local one (lower case) cannot serve another object.
            defined.add(name)
    return read


def below_closure(areas):
    direct = {name: below for name, below, _ in areas}
    known = set(direct)
    closure = {}
    for name in direct:
        seen, todo = set(), list(direct[name])
        while todo:
            b = todo.pop()
            if b not in known:
                sys.exit("area %s: unknown area below it: %s" % (name, b))
            if b in seen:
                continue
            seen.add(b)
            todo.extend(direct[b])
        if name in seen:
            sys.exit("area %s lies below itself" % name)
        closure[name] = seen
    return closure


def demangle(cxxfilt, names):
    names = sorted(names)
    if not names:
        return {}
    run = subprocess.run([cxxfilt], input="\n".join(names) + "\n", capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("%s failed:\n%s" % (cxxfilt, run.stderr))
    plain = run.stdout.splitlines()
    if len(plain) != len(names):
        sys.exit("%s gave %d names for %d" % (cxxfilt, len(plain), len(names)))
    return dict(zip(names, plain))


# Template arguments that are the defaults, dropped from the end of an argument list so that the
# list's lines stay readable: std::vector<int> rather than std::vector<int, std::allocator<int> >.
DEFAULT_ARGUMENTS = ("std::allocator<", "std::less<", "std::equal_to<", "std::hash<", "std::char_traits<",
                     "tbb::cache_aligned_allocator<", "tbb::tbb_allocator<")
SPELLINGS = (("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"),
             ("std::__cxx11::", "std::"), ("tbb::detail::d1::", "tbb::"), ("tbb::detail::d2::", "tbb::"))


def shorten(name):
    """A demangled name with the standard spellings above; unchanged when it names an operator."""
    if "operator" in name:
        return name
    for long, short in SPELLINGS:
        name = name.replace(long, short)

    def arguments(text, at):
        # text[at] is '<': returns (shortened list, index after its '>') or None when unbalanced.
        args, depth, start, i = [], 0, at + 1, at + 1
        out = []
        while i < len(text):
            c = text[i]
            if c == "<":
                inner = arguments(text, i)
                if inner is None:
                    return None
                out.append(inner[0])
                i = inner[1]
                continue
            if c == "," and depth == 0:
                args.append("".join(out).strip())
                out = []
            elif c == ">":
                args.append("".join(out).strip())
                while len(args) > 1 and args[-1].startswith(DEFAULT_ARGUMENTS):
                    args.pop()
                return "<" + ", ".join(args) + ">", i + 1
            elif c in "([":
                depth += 1
                out.append(c)
            elif c in ")]":
                depth -= 1
                out.append(c)
            else:
                out.append(c)
            i += 1
        return None

    out, i = [], 0
    while i < len(name):
        if name[i] == "<":
            inner = arguments(name, i)
            if inner is None:
                return name
            out.append(inner[0])
            i = inner[1]
        else:
            out.append(name[i])
            i += 1
    return "".join(out)


def up_calls(areas, nm, cxxfilt):
    """The references that go up, as list lines, sorted."""
    closure = below_closure(areas)
    read = symbols(nm, areas)
    defined = {name: d for name, (d, _) in read.items()}
    definers = {}
    for name, syms in defined.items():
        for s in syms:
            definers.setdefault(s, set()).add(name)
    found = {}
    for name, _, objects in areas:
        for s in read[name][1] - defined[name]:
            where = definers.get(s)
            if not where or where & closure[name]:
                continue
            found.setdefault(s, set()).add((name, ",".join(sorted(where))))
    plain = demangle(cxxfilt, found)
    return sorted({"%s -> %s: %s" % (caller, callee, shorten(plain[s])) for s, pairs in found.items()
                   for caller, callee in pairs})


def read_allowed(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                lines.append(line)
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("areas")
    p.add_argument("allowed", nargs="?")
    p.add_argument("--nm", default="nm")
    p.add_argument("--cxxfilt", default="c++filt")
    p.add_argument("--stamp")
    p.add_argument("--print", action="store_true", dest="print_list")
    a = p.parse_args()

    found = up_calls(read_areas(a.areas), a.nm, a.cxxfilt)
    if a.print_list:
        sys.stdout.write("".join(line + "\n" for line in found))
        return 0
    if not a.allowed:
        p.error("the allowed list is required unless --print is given")
    allowed = read_allowed(a.allowed)
    missing = sorted(set(found) - set(allowed))
    stale = sorted(set(allowed) - set(found))
    for line in missing:
        print("%s: a call into an area above, not in the allowed list: %s" % (a.allowed, line))
    for line in stale:
        print("%s: listed, but no longer a call into an area above (remove the line): %s" % (a.allowed, line))
    if missing or stale:
        print("area calls: %d call(s) into an area above not allowed, %d line(s) no longer needed "
              "(the list must hold exactly the calls that go up)" % (len(missing), len(stale)))
        return 1
    if a.stamp:
        with open(a.stamp, "a"):
            pass
        os.utime(a.stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
