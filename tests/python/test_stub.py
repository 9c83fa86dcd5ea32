"""The type stub dezezaz/vorncall.pyi against the built module: the same classes, methods, parameters,
parameter kinds, defaults and enumeration members, also as mypy's stubtest sees them; results of the
dtypes the stub declares; the stub lies beside the module; every public method shows its signature
and a numpy-style docstring whose Parameters section names its parameters, with a Raises section."""
import ast
import inspect
import json
import os
import pydoc
import re
import subprocess
import typing

import numpy as np
import pytest

from conftest import BUILD, ROOT

STUB = os.path.join(ROOT, "dezezaz", "vorncall.pyi")
ALLOWLIST = os.path.join(ROOT, "tests", "python", "stubtest_allowlist.txt")
PICKLING = ("__reduce__", "__setstate__")


def stub_classes():
    tree = ast.parse(open(STUB).read())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def stub_default(node, vc):
    if isinstance(node, ast.Attribute):
        return getattr(stub_default(node.value, vc), node.attr)
    if isinstance(node, ast.Name):
        return getattr(vc, node.id)
    return ast.literal_eval(node)


def stub_params(fn, vc):
    """[(name, default or inspect's empty, positional only)] of a stub def, self left out."""
    a = fn.args
    ordered = [(p, True) for p in a.posonlyargs] + [(p, False) for p in a.args]
    first = len(ordered) - len(a.defaults)
    out = [(p.arg, stub_default(a.defaults[i - first], vc) if i >= first else inspect.Parameter.empty, only)
           for i, (p, only) in enumerate(ordered)]
    return out[1:] if out and out[0][0] == "self" else out


def module_params(obj):
    params = list(inspect.signature(obj).parameters.values())
    return [(p.name, p.default) for p in params if p.name != "self"]


def module_kinds(obj):
    """[(name, positional only)] of inspect's signature, self included."""
    return [(p.name, p.kind == p.POSITIONAL_ONLY) for p in inspect.signature(obj).parameters.values()]


def own_methods(cls):
    return sorted(n for n in vars(cls) if not n.startswith("__") or n in PICKLING)


def test_stub_lies_beside_the_module():
    with open(STUB, "rb") as src, open(os.path.join(BUILD, "python", "dezezaz", "vorncall.pyi"), "rb") as built:
        assert built.read() == src.read()
    assert os.path.exists(os.path.join(BUILD, "python", "dezezaz", "py.typed"))


def test_stub_and_module_list_the_same_methods_and_parameters(vc):
    classes = stub_classes()
    for name in ("graph_handler", "ArrayWrapper", "TwoDVLArray"):
        cls, stub = getattr(vc, name), classes[name]
        defs = {f.name: f for f in stub.body if isinstance(f, ast.FunctionDef)}
        assert sorted(n for n in defs if n != "__init__") == own_methods(cls), name
        for method in own_methods(cls):
            if method in PICKLING:  # Cython's hooks: __reduce_cython__(self), __setstate_cython__(self, state)
                continue
            expected = [(n, d) for n, d, _ in stub_params(defs[method], vc)]
            assert module_params(getattr(cls, method)) == expected, "%s.%s" % (name, method)
    init = [(n, d) for n, d, _ in stub_params({f.name: f for f in classes["graph_handler"].body
                                              if isinstance(f, ast.FunctionDef)}["__init__"], vc)]
    assert module_params(vc.graph_handler) == init
    assert module_params(vc.ArrayWrapper) == [("d_type", inspect.Parameter.empty)]


def test_stub_enumerations_and_names(vc):
    classes = stub_classes()
    for name in ("VornEntityPropertyType", "HandlerGenerateType", "SearchDirectionType"):
        members = [(t.targets[0].id, t.value.value) for t in classes[name].body if isinstance(t, ast.Assign)]
        assert members == [(m.name, m.value) for m in getattr(vc, name)], name
    assert isinstance(vc.INVALID_INT, int) and "INVALID_INT: int" in open(STUB).read()


def test_signatures_show_the_kinds_the_module_accepts(vc, karate):
    """inspect.signature and help() mark a parameter positional-only exactly where the stub does, and the
    module refuses a keyword there and takes one elsewhere."""
    classes = stub_classes()
    for cls_name in ("graph_handler", "ArrayWrapper", "TwoDVLArray"):
        cls = getattr(vc, cls_name)
        for f in classes[cls_name].body:
            if not isinstance(f, ast.FunctionDef) or f.name == "__init__" or f.name in PICKLING:
                continue
            a = f.args
            expected = [(p.arg, True) for p in a.posonlyargs] + [(p.arg, False) for p in a.args]
            assert module_kinds(getattr(cls, f.name)) == expected, "%s.%s" % (cls_name, f.name)
    for name, shown in (("get_nodes_num", "(p_node_type, /)"), ("k_core", "(k, /)"),
                        ("get_node_prop_index_from_name", "(p_entity_type, p_prop_name)")):
        assert str(inspect.signature(getattr(karate, name))) == shown
        assert name + shown in pydoc.render_doc(getattr(karate, name), renderer=pydoc.plaintext), name
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        vc.ArrayWrapper(b"int").set_data(values=[1])


def test_stubtest_finds_the_stub_true(tmp_path):
    """mypy's stubtest over the built module: clean, with only the allowlist's explained entries."""
    check = subprocess.run(["/usr/bin/python3", "-c", "import mypy.stubtest"], capture_output=True, text=True)
    if check.returncode != 0:
        pytest.skip("mypy is not importable by /usr/bin/python3 (Debian's python3-mypy, scripts/install-deps)")
    for line in open(ALLOWLIST).read().splitlines():
        if line.strip() and not line.startswith("#"):
            assert " # " in line, "an allowlist entry without its reason: %r" % line
    run = subprocess.run(["/usr/bin/python3", "-m", "mypy.stubtest", "dezezaz.vorncall", "--allowlist", ALLOWLIST],
                         cwd=str(tmp_path), env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")),
                         capture_output=True, text=True, timeout=600)  # mypy's cache goes to tmp_path
    assert run.returncode == 0, (run.stdout + run.stderr)[-6000:]  # an unused allowlist entry fails too


def stub_namespace():
    ns = {}
    exec(compile(open(STUB).read(), STUB, "exec"), ns)
    return ns


def declared_dtypes(annotation):
    """The numpy scalar types an NDArray[...] annotation allows."""
    dtype = typing.get_args(annotation)[1]
    scalar = typing.get_args(dtype)[0]
    return set(typing.get_args(scalar)) if typing.get_origin(scalar) is typing.Union else {scalar}


def same_scalar(dtype, scalar):
    """dtype holds values of the numpy scalar type: the same kind and width (long long is int64 too),
    any width of str."""
    d = np.dtype(scalar)
    return dtype.kind == d.kind and (d.kind == "U" or dtype.itemsize == d.itemsize)


def test_results_have_the_dtypes_the_stub_declares(vc, env, tmp_path):
    """Each column getter, with values and without (a node type without nodes, an edge type without
    edges), returns an array whose dtype the stub's return annotation allows."""
    p = lambda n, t: {"name": n, "type": t, "default_value": "0", "cache_level": 1}
    props = [p("k", "int64"), p("b", "bool"), p("i", "int32"), p("x", "float32"), p("d", "float64")]
    columns = [{"name": q["name"], "column": c} for c, q in enumerate(props)]
    (tmp_path / "a.csv").write_text("1,1,3,0.5,2.5\n2,0,4,1.5,3.5\n")
    (tmp_path / "e.csv").write_text("1,2,7,1,3,0.5,2.5\n")
    keyed = lambda t: {"type": t, "indexes": [{"type": "unique", "props": ["k"]}], "props": props}
    end = lambda column: {"type": "a", "unique": [{"name": "k", "column": column}]}
    (tmp_path / "s.json").write_text(json.dumps({"db_name": "hollow", "node_schema": [keyed("a"), keyed("z")],
        "edge_schema": [{"type": t, "indexes": [], "props": props} for t in ("e", "f")]}))
    (tmp_path / "i.json").write_text(json.dumps({"db_name": "hollow",
        "nodes": [{"path": "a.csv", "type": "csv", "conf": {"type": "a", "props": columns}}],
        "edges": [{"path": "e.csv", "type": "csv", "conf": {"type": "e", "props": [
            {"name": q["name"], "column": c + 2} for c, q in enumerate(props)],
            "start_node": end(0), "end_node": end(1)}}]}))
    g = vc.graph_handler("", env["config"], "", "", str(tmp_path / "s.json"), str(tmp_path / "i.json"))
    hints = {name: typing.get_type_hints(f)["return"] for name, f in vars(stub_namespace()["graph_handler"]).items()
             if callable(f) and name.startswith(("get_node_props2", "get_edge_props2"))}
    width = {"bool": "b", "int": "i", "long": "k", "float": "x", "double": "d", "string": "k"}
    for suffix, name in width.items():
        for method, full, empty, call in (
                ("get_node_props2", "a", "z", lambda m, t: m(t, [], [name])),
                ("get_edge_props2", "e", "f", lambda m, t: m(t, [name]))):
            allowed = declared_dtypes(hints[method + suffix])
            for t, rows in ((full, 2 if method.startswith("get_node") else 1), (empty, 0)):
                got = call(getattr(g, method + suffix), t)
                assert got.shape[0] == rows and any(same_scalar(got.dtype, a) for a in allowed), \
                    (method + suffix, t, got.dtype, allowed)
    g.close_graph()


def test_positional_only_in_the_stub_is_what_the_module_accepts(vc, karate):
    defs = [f for f in stub_classes()["graph_handler"].body if isinstance(f, ast.FunctionDef)]
    marked = {f.name: [n for n, _, only in stub_params(f, vc) if only] for f in defs}
    for name, only in marked.items():
        if not only or name in PICKLING:
            continue
        with pytest.raises(TypeError, match="takes no keyword arguments"):
            getattr(karate, name)(**{only[0]: 0})
    # the unmarked one-argument methods take their argument by keyword
    assert karate.get_node_type_list() == ["member"]
    assert karate.dbm_get_graph_list(is_activate=True) and karate.get_adjacencylist_from_etype(edge_type="")


SECTION = re.compile(r"\n[ \t]*(Parameters|Returns|Raises)\n[ \t]*-+\n")
RAISES = re.compile(r"\n[ \t]*Raises\n[ \t]*-+\n[ \t]*\w")


def documented_parameters(doc):
    """The names a numpy-style Parameters section describes ("a, b : type" lines)."""
    m = re.search(r"\n([ \t]*)Parameters\n[ \t]*-+\n(.*?)(?:\n[ \t]*\n[ \t]*(?:Returns|Raises|Notes)\n|\Z)", doc, re.S)
    if not m:
        return []
    indent = m.group(1)
    names = []
    for line in m.group(2).split("\n"):
        if line.startswith(indent) and not line.startswith(indent + " ") and line.strip():
            head = line.strip().split(" : ")[0]
            names += [n.strip() for n in head.split(",") if n.strip()]
    return names


def test_every_public_method_shows_signature_and_numpy_docstring(vc):
    for cls in (vc.graph_handler, vc.ArrayWrapper, vc.TwoDVLArray):
        assert cls.__doc__ and len(cls.__doc__.strip()) > 40, cls
        for name in own_methods(cls):
            if name in PICKLING:
                continue
            method = getattr(cls, name)
            doc = method.__doc__
            head = "%s.%s(" % (cls.__name__, name)
            assert doc.startswith(head), name  # the signature line help() shows first
            params = [n for n, _ in module_params(method)]
            assert SECTION.search(doc), name
            assert RAISES.search(doc), name  # what a caller must catch, also when that is nothing
            assert documented_parameters(doc) == params, name
    init = [n for n, _ in module_params(vc.graph_handler)]
    assert documented_parameters(vc.graph_handler.__doc__) == init
