"""Names, property changes and import input that the module refuses before anything is written:
property names with NUL or control characters, added properties of no value type, the removal of an
indexed property through a projection, and string cells that are no UTF-8. Also: an absolute
data-file path in an import configuration is used where it points."""
import json
import os
import types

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
    g.drop_database("ring_names", True)


def test_property_names_with_control_characters_are_refused(vc, env, ring_copy):
    g = ring_copy
    for name, why in BAD_NAMES:
        for add, kind, type_name in ((g.add_edge_property, "edge", "next"), (g.add_node_property, "node", "n")):
            with pytest.raises(RuntimeError, match=r"Invalid parameter\.\)?$") as refused:
                add(type_name, name, 14, 1, "0")
            if kind == "edge":
                assert str(refused.value).startswith(
                    'invalid schema projection: a property name of edge type "next" refused: %s' % why)
    g.close_graph()
    again = open_graph(vc, env, "ring_names")
    for name, _ in BAD_NAMES:
        assert again.get_edge_prop_type_from_name("next", name) == -1
        assert again.get_node_prop_index_from_name("n", name) == -1
    assert again.get_edges_num("next") == 4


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
    with pytest.raises(RuntimeError, match=r"^Unsafe operation\.$"):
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
