"""docs/python.md runs: its python blocks, in order, as one script in a fresh process (the catalogue
keeps one configuration per process) with its own data directory; its JSON blocks are the sample's
schema and import configuration as they stand."""
import json
import os
import re
import subprocess

from conftest import BUILD, KARATE, ROOT

GUIDE = os.path.join(ROOT, "docs", "python.md")


def blocks(kind):
    return re.findall(r"^```%s\n(.*?)^```" % kind, open(GUIDE, encoding="utf-8").read(), re.S | re.M)


def test_guide_examples_run(tmp_path):
    code = blocks("python")
    assert len(code) >= 8
    script = tmp_path / "guide.py"
    script.write_text("\n".join(code), encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"), TMPDIR=str(tmp_path))
    run = subprocess.run(["/usr/bin/python3", str(script)], cwd=ROOT, env=env, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr[-4000:]


def test_guide_json_is_the_sample():
    sample = [json.load(open(os.path.join(KARATE, n))) for n in ("karate_schema.json", "karate_import.json")]
    shown = [json.loads(b) for b in blocks("json")]
    assert shown == sample
