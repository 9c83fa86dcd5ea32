"""Names, property changes and import input that the module refuses before anything is written:
property names with NUL or control characters, added properties of no value type, the removal of an
indexed property through a projection, and string cells that are no UTF-8. Also: an absolute
data-file path in an import configuration is used where it points, and every refusal names what it
refuses."""
import json
import os
import types

import numpy as np
import pytest

from conftest import open_graph, write_ring, write_typed

BAD_NAMES = [("w\x00x", "null character not allowed @1"), ("\x01e", "control character not allowed @0"),
             ("a\x7f", "control character not allowed @1")]


@pytest.fixture
def ring_copy(vc, env, tmp_path):
    """A ring of its own, imported for one test (its schema changes stay there)."""
    schema, iconf = write_ring(str(tmp_path), "ring_names")
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    yield g
    vc.graph_handler(None, env["config"], None, None, None, None,
                     init_type=vc.HandlerGenerateType.OnlyDBM).drop_database("ring_names", True)


def test_property_names_with_control_characters_are_refused(vc, env, ring_copy):
    g = ring_copy
    for name, why in BAD_NAMES:
        for add, kind, type_name in ((g.add_edge_property, "edge", "next"), (g.add_node_property, "node", "n")):
            with pytest.raises(RuntimeError, match=r"Invalid parameter\.\)?$") as refused:
                add(type_name, name, 14, 1, "0")
            assert str(refused.value).startswith(
                'invalid schema projection: a property name of edge type "next" refused: %s' % why if kind == "edge"
                else 'node type "n": a property name refused: %s' % why)
    g.close_graph()
    again = open_graph(vc, env, "ring_names")
    for name, _ in BAD_NAMES:
        assert again.get_edge_prop_type_from_name("next", name) == -1
        assert again.get_node_prop_index_from_name("n", name) == -1
    assert again.get_edges_num("next") == 4
    again.close_graph()


def test_projection_refuses_bad_added_properties_before_anything_is_touched(vc, env):
    H = vc.HandlerGenerateType
    cases = [(name, {"item": {name: vc.VornEntityPropertyType.Int32}},
              r'^add_props of node type "item": a property name refused: %s \(status 7: ' % why)
             for name, why in BAD_NAMES]
    cases += [("value type %d" % t, {"item": {"stock": types.SimpleNamespace(value=t)}},
               r'^add_props of node type "item": property "stock" has value type %d, which is no property value '
               r'type \(status 7: Invalid parameter\.\)$' % t)
              for t in (999, 5, -5, 19, 104)]
    for what, add, pattern in cases:
        with pytest.raises(RuntimeError, match=pattern):
            vc.graph_handler("proj_refused", env["config"], "", "", "", "", init_type=H.Projection, p_src_db="typed",
                             del_props={}, add_props=add)
        assert "proj_refused" not in open_graph(vc, env, "typed").dbm_get_graph_list(False), what


def test_projection_keeps_indexed_properties(vc, env, tmp_path):
    """Dropping a property that an index covers is refused with 14, as its removal by name is."""
    H = vc.HandlerGenerateType
    schema, iconf = write_typed(str(tmp_path), "typed_keys")
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    with pytest.raises(RuntimeError, match=r'^node type "user": property "uid" is covered by the index "uid_idx" and '
                                           r'is not removed \(status 14: Unsafe operation\.\)$'):
        g.remove_node_property("user", "uid")
    g.close_graph()
    pattern = (r'^del_props of node type "user": property "uid" is covered by the index "uid_idx" and is not dropped '
               r'\(status 14: Unsafe operation\.\)$')
    with pytest.raises(RuntimeError, match=pattern):  # reshaped in place
        vc.graph_handler("typed_keys", env["config"], "", "", "", "", init_type=H.Projection, p_src_db="",
                         del_props={"user": ["note", "uid"]}, add_props={})
    with pytest.raises(RuntimeError, match=pattern):  # from a source graph
        vc.graph_handler("typed_keys_copy", env["config"], "", "", "", "", init_type=H.Projection,
                         p_src_db="typed_keys", del_props={"user": ["uid"]}, add_props={})
    again = open_graph(vc, env, "typed_keys")
    assert again.get_node_prop_index_from_name("user", "uid") >= 0
    assert again.get_node_prop_index_from_name("user", "note") >= 0
    assert again.get_node_id_by_outter_index("user", "uid", [3]).tolist() == [2]
    again.drop_database("typed_keys", True)


def test_a_string_cell_that_is_no_utf8_is_refused_where_it_stands(vc, env, tmp_path):
    schema, iconf = write_typed(str(tmp_path), "typed_latin1")
    users = os.path.join(str(tmp_path), "users.csv")
    with open(users, "rb") as f:
        lines = f.read().split(b"\n")
    lines[2] = lines[2].replace(b",u3,", b",caf\xe9,")  # latin-1 in the name column (5) of line 3
    with open(users, "wb") as f:
        f.write(b"\n".join(lines))
    pattern = (r'^import node\(user\) failed: line 3 of %s, column 5 \(name\) = "caf\\xe9": not UTF-8 text '
               r'\(an invalid byte sequence at byte 3\) \(status 7: ' % users.replace(".", r"\."))
    with pytest.raises(RuntimeError, match=pattern):
        vc.graph_handler("", env["config"], "", "", schema, iconf)


def test_absolute_data_file_paths_are_used_where_they_point(vc, env, tmp_path):
    data = tmp_path / "data"
    conf = tmp_path / "conf"
    data.mkdir()
    conf.mkdir()
    write_ring(str(data), "ring_abs")
    schema, iconf = write_ring(str(conf), "ring_abs")
    os.remove(os.path.join(str(conf), "ring_nodes.csv"))
    with open(iconf) as f:
        obj = json.load(f)
    obj["nodes"][0]["path"] = str(data / "ring_nodes.csv")  # absolute: the data directory's file
    with open(iconf, "w") as f:
        json.dump(obj, f)
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    assert g.get_nodes_num("n") == 4 and g.get_edges_num("next") == 4
    g.drop_database("ring_abs", True)


@pytest.fixture
def karate_files(tmp_path):
    """The sample's data files, schema and import configuration in a directory of their own; write()
    stores a changed copy of the schema or the configuration and gives its path."""
    from conftest import KARATE
    import shutil
    d = tmp_path / "karate_files"
    shutil.copytree(KARATE, str(d))
    for fname in ("karate_schema.json", "karate_import.json"):  # a graph of its own, not the session's
        with open(str(d / fname)) as f:
            obj = json.load(f)
        obj["db_name"] = "karate_refused"
        with open(str(d / fname), "w") as f:
            json.dump(obj, f)

    def write(fname, change=None, text=None):
        base = "karate_schema.json" if "schema" in fname else "karate_import.json"
        with open(str(d / base)) as f:
            obj = json.load(f)
        (change or (lambda o: None))(obj)
        path = str(d / fname)
        with open(path, "w") as f:
            f.write(text if text is not None else json.dumps(obj))
        return path

    return types.SimpleNamespace(dir=d, schema=str(d / "karate_schema.json"), iconf=str(d / "karate_import.json"),
                                 write=write)


def test_refusals_name_what_they_refuse(vc, env, karate, typed, karate_files, tmp_path):
    """Each refusal says which argument, file, address, property or value it refuses, and why."""
    H = vc.HandlerGenerateType
    f = karate_files

    def load(schema=None, iconf=None, **kw):
        return vc.graph_handler(kw.pop("name", ""), env["config"], kw.pop("restore_file", ""),
                                kw.pop("restore_url", ""), schema or "", iconf or "", **kw)

    def project(**kw):
        args = dict(init_type=H.Projection, p_src_db="karate", del_props={}, add_props={})
        args.update(kw)
        return vc.graph_handler(args.pop("name", "karate_projected"), env["config"], "", "", "", "", **args)

    def renamed_key(o):
        o["nodes_schema"] = o.pop("node_schema")

    def renamed_column(o):
        o["nodes"][0]["conf"]["props"][0]["name"] = "idd"

    def upward(o):
        o["nodes"][0]["path"] = "../members.csv"

    uncached = vc.graph_handler("karate", env["config"], "", "", "", "", cache_edge=False)
    schema_typo = f.write("typo_schema.json", renamed_key)
    not_json = f.write("broken_schema.json", text='{"db_name": "karate",\n "node_schema": [,]}')
    R = RuntimeError
    cases = [
        # files: the path and what is wrong in it
        ("schema not JSON", lambda: load(not_json, f.iconf), R,
         [not_json, "invalid file (JSON) format.", "Line 2, Column"]),
        ("schema key misspelt", lambda: load(schema_typo, f.iconf), R,
         [f.iconf, "invalid node type: member", schema_typo, 'no node types', '"nodes_schema"']),
        ("unknown import property", lambda: load(f.schema, f.write("idd_import.json", renamed_column)), R,
         ["property: id", 'node type "member"', '"idd"']),
        ("slot width", lambda: load(f.write("width_schema.json", lambda o: o.update(node_cache="4")), f.iconf), R,
         ["width_schema.json", 'node slot width 4 ("node_cache")', "need 16"]),
        ("data path leading out", lambda: load(f.schema, f.write("up_import.json", upward)), R,
         ['nodes[0]', '"../members.csv"', "leads out"]),
        # restore addresses
        ("restore: no scheme", lambda: load(name="rk", restore_file="garbage"), R,
         ['"rk"', "garbage", "p_restore_file", "file://"]),
        ("restore: a server address without fields", lambda: load(name="rk", restore_file="devivu://garbage"), R,
         ["devivu://garbage", "<ip>:<rpc port>:<socket port>"]),
        ("restore: file:// alone", lambda: load(name="rk", restore_url="file://"), R,
         ["p_restore_url", "absolute directory"]),
        ("restore: another scheme", lambda: load(name="rk", restore_file="http://10.0.0.1/g"), R,
         ["http://10.0.0.1/g", "devivu://"]),
        ("restore: host not an address", lambda: load(name="rk", restore_file="devivu://u:pw@1.2.3:7:8/g"), R,
         ['"1.2.3"', "IPv4", "***@"]),
        ("restore: a port out of range", lambda: load(name="rk", restore_file="devivu://1.2.3.4:70000:8/g"), R,
         ['"70000"', "port"]),
        # the constructor's other arguments
        ("projection onto its source", lambda: project(name="karate"), R, ['"karate"', "p_src_db", "onto itself"]),
        ("unregistered graph address", lambda: load(name="karate", p_gdi=12345), R, ["p_gdi", "registered"]),
        ("del_props None", lambda: project(del_props=None), TypeError, ["del_props = None", "mapping"]),
        ("add_props of an int", lambda: project(add_props={"member": {"s": 17}}), TypeError,
         ["add_props['member']['s'] = 17", "VornEntityPropertyType"]),
        # property changes
        ("empty node property name", lambda: typed.add_node_property("user", "", 14, -1, "0"), R,
         ['node type "user"', "empty name"]),
        ("NUL in a node property name", lambda: typed.add_node_property("user", "a\x00b", 14, -1, "0"), R,
         ['node type "user"', "null character"]),
        ("control character in a node property name", lambda: typed.add_node_property("user", "a\x01b", 14, -1, "0"),
         R, ['node type "user"', "control character"]),
        ("node default of another type", lambda: typed.add_node_property("user", "newp", 14, -1, "abc"), R,
         ['"newp"', '"abc"', "int32"]),
        ("edge value type 999", lambda: typed.add_edge_property("buys", "np", 999, -1, "0"), R,
         ["prop_type 999", "no property value type"]),
        ("edge value type -5", lambda: typed.add_edge_property("buys", "np", -5, -1, "0"), R, ["prop_type -5"]),
        ("indexed property removed", lambda: karate.remove_node_property("member", "id"), R,
         ['"id"', 'index "member_id"', "(status 14: Unsafe operation.)"]),
        # queries
        ("pagerank over an unknown edge type", lambda: karate.pagerank(0.85, 5, 0.0, 1.0, False, "nope", "w"), R,
         ['edge type "nope"', "p_edge_type", "Get edge schema failed!"]),
        ("pagerank weighted by nothing", lambda: karate.pagerank(0.85, 5, 0.0, 1.0, False, "friend", ""), R,
         ['edge type "friend"', "p_weight_pro_name", "Get edge property failed!"]),
        ("lookup by a property without a unique index",
         lambda: typed.get_node_id_by_outter_index("user", "age", [21]), R,
         ['"age"', "unique index", "(status 75: The query need active unique index.)"]),
        ("subgraph onto a graph open here", lambda: typed.create_subgraph_with_node_neighbour([0], 2, 1, "karate"),
         R, ['"karate"', "open in this process", "(status 67: In use.)"]),
        ("edge index past the cache", lambda: karate.get_src_dst_by_edges([0, 1000]), IndexError,
         ["edge index 1000", "78 edges", "loaded"]),
        ("no edge cache", lambda: uncached.get_src_dst_by_edges([0]), R, ["cache_edge"]),
        ("no edge cache, sampling", lambda: uncached.sampling_no_weight_nodes_edges("member", [0], 2, False, 1.0), R,
         ["cache_edge"]),
        # conversions
        ("negative fan-out", lambda: karate.sampling_no_weight("member", [0], -1, False, 1.0, -1), OverflowError,
         ["number_walk = -1", "can't convert negative value to uint32_t"]),
        ("negative seed", lambda: karate.sampling_no_weight("member", [0, -1], 2, False, 1.0, -1), OverflowError,
         ["nodeids[1] = -1", "can't convert negative value to uint32_t"]),
        ("ids of text", lambda: karate.sampling_no_weight("member", ["abc"], 2, False, 1.0, -1), TypeError,
         ["nodeids[0] = 'abc'", "an integer is required"]),
        ("ids of two dimensions", lambda: karate.sampling_no_weight("member", np.zeros((2, 2), np.int64), 2, False,
                                                                     1.0, -1), TypeError, ["nodeids", "(2, 2)"]),
        ("ids None", lambda: karate.sampling_no_weight("member", None, 2, False, 1.0, -1), TypeError,
         ["nodeids = None", "list of ids"]),
    ]
    for what, call, kind, words in cases:
        with pytest.raises(kind) as refused:
            call()
        for word in words:
            assert word in str(refused.value), (what, word, str(refused.value))
    # the credentials of an address are never repeated, whatever the form refused
    for address in ("devivu://user:topsecret@1.2.3:7:8/g", "user:topsecret@1.2.3.4:7:8/g"):
        with pytest.raises(RuntimeError) as refused:
            load(name="rk", restore_file=address)
        assert "topsecret" not in str(refused.value) and "***@" in str(refused.value), str(refused.value)
    # nothing was added, removed or created by a refusal
    assert karate.get_node_prop_index_from_name("member", "id") >= 0
    assert typed.get_node_prop_index_from_name("user", "newp") == -1
    assert typed.get_edge_prop_type_from_name("buys", "np") == -1
    assert not {"rk", "karate_projected"} & set(karate.dbm_get_graph_list(False))
