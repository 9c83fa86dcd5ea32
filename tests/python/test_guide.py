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


def test_the_documented_import_commands_run_from_the_root():
    """The README's and the guide's `PYTHONPATH=build/python /usr/bin/python3 -c '...'` lines work as
    written from the root of the tree: the source folder dezezaz/ does not shadow the built package."""
    command = re.compile(r"^PYTHONPATH=build/python /usr/bin/python3 -c '(.+)'$", re.M)
    found = []
    for doc in (os.path.join(ROOT, "README.md"), GUIDE):
        found += command.findall(open(doc, encoding="utf-8").read())
    assert len(found) >= 2
    for code in found:
        run = subprocess.run(["/usr/bin/python3", "-c", code + "\nimport dezezaz; print(dezezaz.__file__)"], cwd=ROOT,
                             env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), capture_output=True,
                             text=True, timeout=120)
        assert run.returncode == 0, (code, run.stderr[-2000:])
        assert run.stdout.splitlines()[-1] == os.path.join(BUILD, "python", "dezezaz", "__init__.py"), code
