#!/usr/bin/env python3
"""Cross-checks the generated C++ records against Thrift's own Python run time.

Generates Python code from rpc/*.thrift, builds seeded random instances of every record from its
thrift_spec and encodes them with the pure-Python binary protocol. rpc_cross_driver decodes each
encoding into a fresh C++ record through peer_protocol and encodes it again; this script decodes those
bytes with Python and compares the values. For records whose encoding does not follow a concurrent
unordered map's iteration order the bytes must also be identical.

usage: cross_check.py --thrift <compiler> --idl <rpc dir> --driver <rpc_cross_driver> --work <dir>
                      [--seed N] [--per-record N]
"""
import argparse
import importlib
import os
import random
import shutil
import subprocess
import sys

I16 = (-(1 << 15), (1 << 15) - 1)
I32 = (-(1 << 31), (1 << 31) - 1)
I64 = (-(1 << 63), (1 << 63) - 1)
U32 = (0, (1 << 32) - 1)


def generate_python(thrift, idl_dir, out):
    os.makedirs(out, exist_ok=True)
    subprocess.run([thrift, "-r", "--gen", "py", "-I", idl_dir, "-out", out,
                    os.path.join(idl_dir, "vorntypes.thrift")], check=True)
    sys.path.insert(0, out)
    return [importlib.import_module("vorncommon.ttypes"), importlib.import_module("vorntypes.ttypes")]


def read_listing(driver):
    """record name -> (unordered, u32 fields, optional fields, default-requiredness fields)"""
    out = subprocess.run([driver, "--list"], check=True, capture_output=True, text=True).stdout
    records = {}
    for line in out.splitlines():
        name, order, *tags = line.split()
        fields = {"u32": set(), "optional": set(), "default": set()}
        for tag in tags:
            kind, field = tag.split("=")
            fields[kind].add(field)
        records[name] = (order == "unordered", fields["u32"], fields["optional"], fields["default"])
    return records


class Maker:
    """Random values for a thrift_spec, deterministic for a seed."""

    def __init__(self, rng, TType, listing):
        self.rng, self.T, self.listing = rng, TType, listing

    def integer(self, bounds):
        lo, hi = bounds
        pick = self.rng.random()
        if pick < 0.15:
            return self.rng.choice([lo, hi, 0, -1 if lo < 0 else 1])
        if pick < 0.5:
            return self.rng.randint(-1000 if lo < 0 else 0, 1000)
        return self.rng.randint(lo, hi)

    def double(self):
        pick = self.rng.random()
        if pick < 0.15:
            return self.rng.choice([0.0, -0.0, float("inf"), float("-inf"), 5e-324, 1.7976931348623157e308])
        return self.rng.uniform(-1e6, 1e6) * 10 ** self.rng.randint(-20, 20)

    def string(self):
        alphabet = "abcxyz_019 \t\"'\\\n" + "\u00e9\u4e2d\U0001f600"
        return "".join(self.rng.choice(alphabet) for _ in range(self.rng.randint(0, 12)))

    def count(self, depth):
        return self.rng.randint(0, 3 if depth < 4 else 1)

    def value(self, ttype, spec, depth, u32=False):
        T = self.T
        if ttype == T.BOOL:
            return self.rng.random() < 0.5
        if ttype == T.I16:
            return self.integer(I16)
        if ttype == T.I32:
            return self.integer(I32)
        if ttype == T.I64:
            return self.integer(U32 if u32 else I64)
        if ttype == T.DOUBLE:
            return self.double()
        if ttype == T.STRING:
            return self.string()
        if ttype == T.STRUCT:
            return self.record(spec[0], depth + 1)
        if ttype == T.LIST:
            etype, espec = spec[0], spec[1]
            return [self.value(etype, espec, depth + 1, u32) for _ in range(self.count(depth))]
        if ttype == T.MAP:
            ktype, kspec, vtype, vspec = spec[0], spec[1], spec[2], spec[3]
            keys = {self.value(ktype, kspec, depth + 1) for _ in range(self.count(depth))}
            # Insertion order is Python's write order; sorted keys are the order of an ordered map.
            return {k: self.value(vtype, vspec, depth + 1) for k in sorted(keys)}
        raise ValueError("unexpected wire type %r" % ttype)

    def record(self, cls, depth=0):
        _, u32, optional, default = self.listing[cls.__name__]
        values = {}  # through the constructor: exception records are immutable once built
        for entry in cls.thrift_spec:
            if entry is None:
                continue
            _, ttype, name, spec, _ = entry
            if name in optional and self.rng.random() < 0.4:
                continue  # absent
            values[name] = self.value(ttype, spec, depth, name in u32)
        return cls(**values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--thrift", required=True)
    ap.add_argument("--idl", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--seed", type=int, default=25)
    ap.add_argument("--per-record", type=int, default=12)
    args = ap.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    modules = generate_python(args.thrift, args.idl, os.path.join(args.work, "py"))
    from thrift.Thrift import TType
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TTransport

    listing = read_listing(args.driver)
    classes = {}
    for m in modules:
        for attr, cls in vars(m).items():
            if isinstance(cls, type) and getattr(cls, "thrift_spec", None) is not None and cls.__module__ == m.__name__:
                classes[attr] = cls
    missing = sorted(set(listing) ^ set(classes))
    if missing:
        sys.exit("records known to only one side: %s" % ", ".join(missing))

    def encode(obj):
        buf = TTransport.TMemoryBuffer()
        obj.write(TBinaryProtocol.TBinaryProtocol(buf))  # strict write, as peers
        return buf.getvalue()

    def decode(cls, data):
        buf = TTransport.TMemoryBuffer(data)
        obj = cls()
        # An immutable (exception) record's read is a class method returning the decoded instance.
        made = obj.read(TBinaryProtocol.TBinaryProtocol(buf))
        obj = made if made is not None else obj
        if buf._buffer.tell() != len(data):
            raise ValueError("%d trailing bytes" % (len(data) - buf._buffer.tell()))
        return obj

    rng = random.Random(args.seed)
    maker = Maker(rng, TType, listing)
    cases = os.path.join(args.work, "cases")
    os.makedirs(cases)
    sent = {}
    for name in listing:
        for n in range(args.per_record):
            obj = maker.record(classes[name])
            data = encode(obj)
            stem = "%s.%d" % (name, n)
            with open(os.path.join(cases, stem + ".in"), "wb") as f:
                f.write(data)
            sent[stem] = (name, obj, data)

    rc = subprocess.run([args.driver, cases]).returncode
    failures = []
    for stem, (name, obj, data) in sent.items():
        err = os.path.join(cases, stem + ".err")
        if os.path.exists(err):
            with open(err) as f:
                failures.append("%s: C++ decode failed: %s" % (stem, f.read()))
            continue
        with open(os.path.join(cases, stem + ".out"), "rb") as f:
            back = f.read()
        unordered = listing[name][0]
        if not unordered and back != data:
            at = next((i for i, (a, b) in enumerate(zip(data, back)) if a != b), min(len(data), len(back)))
            failures.append("%s: re-encoded bytes differ at offset %d (%d vs %d bytes)" % (stem, at, len(data), len(back)))
            continue
        try:
            again = decode(classes[name], back)
        except Exception as e:  # noqa: BLE001 - reported as a failure with its text
            failures.append("%s: Python cannot decode the C++ encoding: %r" % (stem, e))
            continue
        if again != obj:
            failures.append("%s: values differ\n  sent %r\n  back %r" % (stem, obj, again))
    if rc != 0 and not failures:
        failures.append("driver exited %d" % rc)
    for f in failures[:20]:
        print(f)
    print("cross-check: %d records x %d instances, %d failures (seed %d)"
          % (len(listing), args.per_record, len(failures), args.seed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
