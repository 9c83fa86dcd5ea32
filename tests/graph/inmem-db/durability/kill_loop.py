#!/usr/bin/python3
"""kill -9 loop over writes, images, imports, creations, store installs and graph replacements.

Each round runs one command of the durability driver (durability_driver.cpp, the program the
durability tests run) with a kill point armed at random among the store's durable writes and the
named crash points, so that the process dies there as kill -9 kills it, and then checks the data
directory with the driver's ``check`` in a new process:

- writes: every acknowledged node and edge is there after the restart, keys without a gap, at
  most the one write in flight beyond them, and nothing seen after an earlier restart is gone;
- column writes (whole-type writes of one edge column, killed at a durable write or at a random
  moment, also while the rows they replaced are being compacted away): the column holds wholly the
  values of one write, the last acknowledged one or the one in flight, and the store does not grow
  from write to write;
- images: the graph loads, agrees with its stored rows, and keeps every write;
- imports: every type holds all of its rows or none, the loaded tables agree with the rows, and a
  graph whose import never finished is refused (93) rather than served as whole;
- creations: the name is not listed (and can be created again) or the graph is whole and empty;
- installs of a received store: the graph is wholly the old store or wholly the new one;
- replacements of a stored graph by a new import (finished, refused, or killed anywhere between the
  import and the swap): the graph is wholly the old one or, once the swap was reached, wholly the
  new one; a refused replacement always leaves the old one.

No staging, creation or install leftovers may stay in a data directory after a restart.

    kill_loop.py --driver build/tests/graph/inmem-db/durability/durability_driver --kills 200

``make test`` runs it through ctest with a small count and a fixed seed. Exit status 0 when every
check held; 1 with the failed check, the round and the seed otherwise.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The graph of the durability tests and its import configuration (beside this script).
SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema.json")
IMPORT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "import.json.in")

ROWS = {"a": 200, "b": 120, "ab": 300, "aa": 250}
COLUMN_EDGES = 200000  # "ab" edges of the column graph: rows enough for their writes to be compacted away
COLUMN_WRITES = 3  # column writes per round
FIRST_KEY = 1000  # keys of the nodes the write rounds add (the imported ones are below)
WRITES_PER_ROUND = 12
LEFTOVER_PREFIXES = (".staging-", ".install-", ".retired-", ".creating-", ".ingest-")


class CheckFailed(Exception):
    pass


def store_bytes(path):
    """Bytes of the files under path."""
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass  # removed while walking
    return total


def expect(cond, what, out=None):
    if not cond:
        raise CheckFailed(what + ("\n" + out.text if out is not None else ""))


class Run:
    """One driver run: how it ended and the key=value lines it printed (the last of each key)."""

    def __init__(self, proc):
        self.killed = proc.returncode == -signal.SIGKILL
        self.code = proc.returncode
        self.text = proc.stdout
        self.out = {}
        self.acked = []
        for line in proc.stdout.splitlines():
            key, eq, value = line.partition("=")
            if not eq:
                continue
            self.out[key] = value
            if key == "acked":
                self.acked.append(int(value))

    def __getitem__(self, key):
        return self.out.get(key, "<none>")

    def num(self, key):
        return int(self.out[key]) if key in self.out else -1


class Loop:
    def __init__(self, driver, work, rng):
        self.driver = driver
        self.work = work
        self.rng = rng
        self.kills = {}
        self.rounds = 0
        self.write_floor = 0  # the write keys present (FIRST_KEY .. + floor - 1) after the last check
        self.acked_edges = 0  # "aa" edges of those keys acknowledged so far
        self.column_value = 0  # the value every "since" of the column graph held at the last check
        self.column_seconds = 1.0  # how long a column round ran when nothing stopped it
        self.column_store = 0  # bytes of the column graph's store after its first write

    # ---- running the driver ----

    def run(self, data, *args):
        proc = subprocess.run([self.driver, data, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, timeout=600)
        run = Run(proc)
        if not run.killed and run.code != 0:
            raise CheckFailed("driver %s ended with %d" % (" ".join(args), run.code), run)
        return run

    def run_killed_after(self, seconds, data, *args):
        """The driver run, killed as kill -9 kills when it is still running after `seconds`."""
        proc = subprocess.Popen([self.driver, data, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        try:
            proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGKILL)
        out, _ = proc.communicate(timeout=600)
        run = Run(subprocess.CompletedProcess(proc.args, proc.returncode, out))
        if not run.killed and run.code != 0:
            raise CheckFailed("driver %s ended with %d" % (" ".join(args), run.code), run)
        return run

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def count(self, scenario, run):
        if run.killed:
            self.kills[scenario] = self.kills.get(scenario, 0) + 1

    def total(self):
        return sum(self.kills.values())

    def check(self, data, *args):
        c = self.run(data, "check", "g", *args)
        expect(not c.killed, "check was killed", c)
        left = [n for n in c["leftovers"].split(",") if n.startswith(LEFTOVER_PREFIXES)] if "leftovers" in c.out else []
        for name in os.listdir(data):
            if name.startswith(LEFTOVER_PREFIXES):
                left.append(name)
        expect(not left, "left behind in the data directory: %s" % left, c)
        return c

    def sound(self, c):
        expect(c["agree"] == "1", "the loaded tables differ from the stored rows", c)
        expect(c["empty"] == "0" and c.num("node_records") == c.num("live"), "node table holds empty records", c)

    # ---- fixtures ----

    def fixtures(self):
        os.makedirs(self.work, exist_ok=True)
        files = {
            "a.csv": "".join("%d,name%d,note%d\n" % (i, i % 13, i) for i in range(ROWS["a"])),
            "b.csv": "".join("%d,%d.5\n" % (i, i) for i in range(ROWS["b"])),
            "ab.csv": "".join("%d,%d,%d\n" % (i % ROWS["a"], (i * 7) % ROWS["b"], i) for i in range(ROWS["ab"])),
            "ab_half.csv": "".join("%d,%d,%d\n" % (i % ROWS["a"], (i * 11) % ROWS["b"], i)
                                   for i in range(ROWS["ab"] // 2)),
            "aa.csv": "".join("%d,%d\n" % (i % ROWS["a"], (i * 13 + 1) % ROWS["a"]) for i in range(ROWS["aa"])),
        }
        # a replacement the import refuses once its nodes are in: an edge to a node that is not there
        files["ab_bad.csv"] = files["ab_half.csv"] + "1,%d,1\n" % (ROWS["b"] + 5)
        # many parallel edges between few pairs: long rows on both sides
        files["ab_big.csv"] = "".join("%d,%d,0\n" % (i % ROWS["a"], (i * 7) % ROWS["b"]) for i in range(COLUMN_EDGES))
        shutil.copyfile(SCHEMA_FILE, self.path("schema.json"))
        for name, text in files.items():
            with open(self.path(name), "w") as f:
                f.write(text)
        with open(IMPORT_FILE) as f:
            template = f.read()
        for conf, ab in (("import.json", "ab.csv"), ("import_half.json", "ab_half.csv"), ("import_bad.json", "ab_bad.csv"),
                         ("import_big.json", "ab_big.csv")):
            with open(self.path(conf), "w") as f:
                f.write(template.replace("@AB_FILE@", ab))
        # The graph the write and image rounds work on, a pristine copy for the install rounds, and
        # the received store they install (half the "ab" edges).
        for data, conf in (("main", "import.json"), ("install_base", "import.json"), ("other", "import_half.json"),
                           ("columns", "import_big.json")):
            r = self.run(self.path(data), "import", self.path("schema.json"), self.path(conf))
            expect(r["import"] == "0" and r["snapshot"] == "0", "importing the %s graph" % data, r)
        # The column graph after one write of its column, unstopped: its store's size to hold to (taken
        # after that one write, so that writes which kept every copy they replaced would show at once),
        # then a round's other writes, unstopped: how long a round runs.
        began = time.monotonic()
        r = self.run(self.path("columns"), "column", "g", "1", "1", "none")
        expect(r.acked == [1], "writing the column", r)
        self.column_store = store_bytes(self.path("columns"))
        r = self.run(self.path("columns"), "column", "g", "2", str(COLUMN_WRITES - 1), "none")
        expect(r.acked == list(range(2, COLUMN_WRITES + 1)), "writing the column", r)
        self.column_seconds = time.monotonic() - began
        self.column_value = COLUMN_WRITES

    # ---- rounds ----

    def write_round(self):
        data = self.path("main")
        first = FIRST_KEY + self.write_floor
        point = str(self.rng.randrange(2 * WRITES_PER_ROUND + 2))
        r = self.run(data, "write", "g", str(first), str(WRITES_PER_ROUND), "exit", point)
        self.count("writes", r)
        acked = len(r.acked)
        expect(r.acked == list(range(first, first + acked)), "acknowledgements out of order", r)
        c = self.check(data, str(FIRST_KEY), str(self.write_floor + WRITES_PER_ROUND))
        expect(c["load"] == "0", "the graph does not load after a killed write", c)
        self.sound(c)
        found, prefix = c.num("keys_found"), c.num("keys_prefix")
        expect(found == prefix, "a gap among the written keys", c)
        expect(found >= self.write_floor + acked, "an acknowledged write is lost (%d acknowledged, %d there)" %
               (self.write_floor + acked, found), c)
        expect(found <= self.write_floor + acked + 1, "more writes than were made", c)
        self.acked_edges += acked
        expect(c.num("key_edges") >= self.acked_edges, "an acknowledged edge is lost", c)
        self.write_floor = found
        self.acked_edges = c.num("key_edges")

    def column_round(self):
        data = self.path("columns")
        first = self.column_value + 1
        last = first + COLUMN_WRITES - 1
        args = ["column", "g", str(first), str(COLUMN_WRITES)]
        if self.rng.random() < 0.4:
            # right after a write's ingestion (before the rows it replaced are compacted away), or
            # at the end of the load
            r = self.run(data, *args, str(self.rng.randrange(COLUMN_WRITES + 1)))
        else:
            began = time.monotonic()
            r = self.run_killed_after(self.rng.uniform(0.0, self.column_seconds), data, *args, "none")
            if not r.killed:
                self.column_seconds = time.monotonic() - began
        self.count("columns", r)
        expect(r.acked == list(range(first, first + len(r.acked))), "acknowledgements out of order", r)
        floor = r.acked[-1] if r.acked else self.column_value
        c = self.check(data)
        expect(c["load"] == "0", "the graph does not load after a killed column write", c)
        self.sound(c)
        expect(c.num("rows.ab") == COLUMN_EDGES, "the column graph lost edges", c)
        low, high = c.num("since_min"), c.num("since_max")
        expect(low == high, "the column holds the values of two writes (%d .. %d)" % (low, high), c)
        expect(floor <= low <= min(floor + 1, last), "the column holds %d, the last write acknowledged %d" %
               (low, floor), c)
        if not r.killed:
            expect(low == last, "a finished column write is not there", c)
        self.column_value = low
        size = store_bytes(data)
        expect(size <= 1.3 * self.column_store, "the store grew from %d to %d bytes over column writes" %
               (self.column_store, size), c)

    def image_round(self):
        data = self.path("main")
        point = self.rng.choice(["0", "1", "2", "image_before_rename"])
        r = self.run(data, "snapshot", "g", point)
        self.count("images", r)
        expect(r.killed or r["snapshot"] == "0", "the image failed", r)
        c = self.check(data, str(FIRST_KEY), str(self.write_floor + 1))
        expect(c["load"] == "0", "the graph does not load after a killed image", c)
        self.sound(c)
        expect(c.num("keys_found") == self.write_floor, "writes lost or gained across an image", c)

    def import_round(self):
        data = self.path("import")
        shutil.rmtree(data, ignore_errors=True)
        r = self.run(data, "import", self.path("schema.json"), self.path("import.json"),
                     str(self.rng.randrange(24)))
        self.count("imports", r)
        c = self.check(data)
        expect(c["listed"] == "1", "the imported graph is not listed", c)
        self.sound(c)
        rows = 0
        for t, n in ROWS.items():
            got = c.num("rows." + t)
            expect(got in (0, n), "type %s holds %d of its %d rows" % (t, got, n), c)
            rows += got
        if c["load"] == "93":
            expect(c["unfinished_logged"] == "1", "an unfinished import refused without saying why", c)
        else:
            expect(c["load"] == "0", "the graph neither loads nor is refused as unfinished", c)
            expect(rows in (0, sum(ROWS.values())), "a served graph holds part of its import", c)
        if not r.killed:
            expect(rows == sum(ROWS.values()) and c["load"] == "0", "a finished import is not whole", c)

    def create_round(self):
        data = self.path("create")
        shutil.rmtree(data, ignore_errors=True)
        point = self.rng.choice(["create_before_publish", "create_after_publish"] + [str(p) for p in range(8)])
        r = self.run(data, "create", self.path("schema.json"), point)
        self.count("creations", r)
        c = self.check(data)
        if c["listed"] == "0":
            expect(r.killed, "a finished creation is not listed", c)
            again = self.run(data, "create", self.path("schema.json"), "none")
            expect(again["created"] == "0", "the name of a killed creation cannot be created again", again)
            return
        expect(c["load"] == "0", "a listed new graph does not load", c)
        for t in ROWS:
            expect(c.num("rows." + t) == 0, "a new graph lacks type %s or holds rows" % t, c)
        self.sound(c)

    def install_round(self):
        data = self.path("install")
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(self.path("install_base"), data, symlinks=True)
        staged = self.path("incoming")
        shutil.rmtree(staged, ignore_errors=True)
        shutil.copytree(self.path("other", "g"), staged, symlinks=True)
        renames = self.rng.random() < 0.5
        point = self.rng.choice(["intent", "aside", "swap", "unmark", "none"] if renames else ["swap", "none"])
        args = ["install", "g", staged, point] + (["renames"] if renames else [])
        r = self.run(data, *args)
        self.count("installs", r)
        c = self.check(data)
        expect(c["load"] == "0", "the graph does not load after a killed install", c)
        self.sound(c)
        ab = c.num("rows.ab")
        expect(ab in (ROWS["ab"], ROWS["ab"] // 2), "a mix of the old store and the new one", c)
        expect(c.num("rows.aa") == ROWS["aa"] and c.num("live") == ROWS["a"] + ROWS["b"], "a store lost rows", c)
        if point == "none":
            expect(ab == ROWS["ab"] // 2, "a finished install left the old store", c)

    def replace_round(self):
        data = self.path("replace")
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(self.path("install_base"), data, symlinks=True)
        bad = self.rng.random() < 0.25
        renames = self.rng.random() < 0.3
        point = self.rng.choice(["create_before_publish", "swap", "create_after_publish", "none"] +
                                [str(p) for p in range(0, 24, 2)])
        args = ["replace", self.path("schema.json"), self.path("import_bad.json" if bad else "import_half.json"),
                point] + (["renames"] if renames else [])
        r = self.run(data, *args)
        self.count("replacements", r)
        c = self.check(data)
        expect(c["listed"] == "1", "the graph is gone after a replacement", c)
        expect(c["load"] == "0", "the graph does not load after a replacement", c)
        self.sound(c)
        ab = c.num("rows.ab")
        expect(ab in (ROWS["ab"], ROWS["ab"] // 2), "a mix of the old graph and the new one", c)
        expect(c.num("rows.aa") == ROWS["aa"] and c.num("live") == ROWS["a"] + ROWS["b"], "a graph lost rows", c)
        if bad:
            expect(ab == ROWS["ab"] and not r.killed and r["replace"] != "0" or r.killed and ab == ROWS["ab"],
                   "a refused replacement did not keep the old graph", c)
        elif not r.killed:
            expect(r["replace"] == "0" and ab == ROWS["ab"] // 2, "a finished replacement left the old graph", c)
        elif point in ("swap", "create_after_publish"):
            expect(ab == ROWS["ab"] // 2, "a replacement killed after the swap lost the new graph", c)
        else:
            expect(ab == ROWS["ab"], "a replacement killed before the swap lost the old graph", c)

    def go(self, kills):
        self.fixtures()
        rounds = [self.write_round, self.write_round, self.column_round, self.image_round, self.import_round,
                  self.create_round, self.install_round, self.replace_round]
        while self.total() < kills:
            self.rounds += 1
            if self.rounds > 20 * kills + 20:
                raise CheckFailed("too few rounds end in a kill")
            self.current = self.rng.choice(rounds)
            self.current()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--driver", required=True, help="the durability_driver program")
    ap.add_argument("--kills", type=int, default=60, help="kill points to reach (default 60)")
    ap.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    ap.add_argument("--work", default=None, help="working directory (default: a fresh temporary one)")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    work = args.work or tempfile.mkdtemp(prefix="vorn-kill-loop-", dir=os.environ.get("VORN_TEST_TMP"))
    loop = Loop(os.path.abspath(args.driver), os.path.abspath(work), random.Random(seed))
    try:
        loop.go(args.kills)
    except (CheckFailed, subprocess.TimeoutExpired) as e:
        print("FAILED in round %d (%s), seed %d: %s" % (loop.rounds, getattr(loop, "current", None) and
                                                         loop.current.__name__, seed, e))
        print("working directory kept: %s" % work)
        return 1
    print("seed %d: %d kill points in %d rounds (%s); every acknowledged write kept (%d written keys), no half "
          "graph" % (seed, loop.total(), loop.rounds,
                     ", ".join("%s %d" % kv for kv in sorted(loop.kills.items())), loop.write_floor))
    if args.work is None:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
