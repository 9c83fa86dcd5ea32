"""The type stub dezezaz/vorncall.pyi against the built module: the same classes, methods, parameters,
defaults and enumeration members; the stub lies beside the module; every public method shows its
signature and a numpy-style docstring whose Parameters section names its parameters."""
import ast
import inspect
import os
import re

import pytest

from conftest import BUILD, ROOT

STUB = os.path.join(ROOT, "dezezaz", "vorncall.pyi")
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
            assert documented_parameters(doc) == params, name
    init = [n for n, _ in module_params(vc.graph_handler)]
    assert documented_parameters(vc.graph_handler.__doc__) == init
