"""The module itself: its names, enumerations, the method table with Cython's argument checks, argument
conversions, exception translation, construction modes, subclass dispatch and refused pickling."""
import copy
import pickle
import re

import numpy as np
import pytest

from conftest import open_graph, write_ring

# Every Python-visible method of graph_handler: (name, fewest, most positional arguments, keywords).
# keywords None: positional only (Cython's one-argument and no-argument forms).
TEXT = "p_entity_type"
METHODS = [
    ("init_from_loading", 6, 9, ["p_db_name", "p_config_file", "p_restore_file", "p_restore_url", "p_schema_path",
                                 "p_iconf_path", "p_gdi", "cache_edge", "cache_node"]),
    ("close_graph", 0, 0, None),
    ("drop_database", 1, 2, ["p_db_name", "p_is_force"]),
    ("get_nodes_num", 1, 1, None),
    ("get_edges_num", 1, 1, None),
    ("get_node_prop_num", 1, 1, None),
    ("get_node_prop_index_from_name", 2, 2, [TEXT, "p_prop_name"]),
    ("get_node_prop_type_from_name", 2, 2, [TEXT, "p_prop_name"]),
    ("get_edge_prop_type_from_name", 2, 2, [TEXT, "p_prop_name"]),
    ("get_node_id_batch", 3, 3, ["node_type", "start_id", "number"]),
    ("get_all_node_id", 1, 1, None),
    ("get_adj_table", 0, 2, ["edge_type", "bidirection"]),
    ("get_adjacencylist_from_etype", 0, 1, ["edge_type"]),
    ("get_node_typeid_string_map", 0, 0, None),
    ("get_edge_type_list", 0, 0, None),
    ("get_node_type_list", 0, 0, None),
    ("get_node_type_by_nodeid", 1, 1, None),
    ("get_all_node_prop_names_with_ntype", 0, 0, None),
    ("get_node_props_by_type_with_name_filter", 1, 2, [TEXT, "p_prop_name_prefix"]),
    ("get_node_all_props_with_type_diff", 1, 2, [TEXT, "p_exclude_list"]),
    ("get_edge_all_props_with_type_diff", 1, 2, [TEXT, "p_exclude_list"]),
    ("get_all_edge_prop_names_with_etype", 0, 0, None),
    ("get_props_2_map", 9, 9, ["prop_name_list", "bool_type_props", "int8_type_props", "int16_type_props",
                               "int32_type_props", "int64_type_props", "float32_type_props", "float64_type_props",
                               "str_type_props"]),
    ("get_node_props", 2, 2, ["p_node_type", "p_prop_name_list"]),
    ("dbm_get_graph_list", 0, 1, ["is_activate"]),
] + [("get_node_props2" + k, 1, 3, ["p_node_type", "node_id_list", "p_prop_name_list"])
     for k in ("bool", "int", "long", "float", "double", "string")] + [
    ("reshape_node_props_array", 2, 4, ["node_props", "node_type", "node_id_list", "p_prop_name_list"]),
    ("reshape_edge_props_array", 2, 3, ["edge_props", "edge_type", "p_prop_name_list"]),
] + [("get_edge_props2" + k, 1, 2, ["p_edge_type", "p_prop_name_list"])
     for k in ("bool", "int", "long", "float", "double", "string")] + [
    ("create_subgraph_with_node_neighbour", 4, 4, ["ids", "search_direction", "k", "p_new_db_name"]),
    ("split_graph_by_nodes", 3, 3, ["num_parts", "splite_method", "graph_name"]),
    ("get_subgraph", 4, 4, ["part_nodes", "which_part", "num_parts", "num_halo"]),
    ("sampling_no_weight", 6, 6, ["p_node_type", "nodeids", "number_walk", "repeat", "p", "device"]),
    ("sampling_no_weight_once", 5, 5, ["p_node_type", "nodeids", "rev_fan_outs", "repeat", "p"]),
    ("sampling_no_weight_nodes_edges", 5, 5, ["p_node_type", "nodeids", "number_walk", "repeat", "p"]),
    ("sampling_Node2vec", 4, 5, ["seeds", "p", "q", "walk_length", "prob_list"]),
    ("get_label_num_and_max_feats", 3, 3, ["p_node_type", "p_label_name", "p_exclude_columns"]),
    ("get_edge_prop", 2, 2, ["edges", "p_prop_name"]),
    ("get_src_dst_by_edges", 1, 1, None),
    ("query_simple_neighbour", 3, 3, ["node_id", "k_min", "k_max"]),
] + [("update_all_nodes_%s_property" % k, 3, 3, ["p_node_type", "p_prop_name", "prop_val_list"])
     for k in ("float", "int", "string", "double", "bool")] + [
    ("add_node_property", 5, 5, ["p_node_type", "p_prop_name", "prop_type", "cache_level", "p_default_val"]),
    ("remove_node_property", 2, 2, ["p_node_type", "p_prop_name"]),
] + [("update_all_edges_%s_property" % k, 3, 3, ["p_edge_type", "p_prop_name", "prop_val_list"])
     for k in ("float", "int", "string", "double", "bool")] + [
    ("add_edge_property", 5, 5, ["p_edge_type", "p_prop_name", "prop_type", "cache_level", "p_default_val"]),
    ("remove_edge_property", 2, 2, ["p_edge_type", "p_prop_name"]),
    ("get_inout_degree", 2, 2, ["dir", "top_k"]),
    ("get_node_id_by_outter_index", 3, 3, ["p_node_type", "p_prop_name", "prop_value"]),
    ("pagerank", 7, 7, ["damping_factor", "epoch_limit", "max_convergence_error", "vertex_init_value", "bidirection",
                        "p_edge_type", "p_weight_pro_name"]),
    ("wcc", 0, 0, None),
    ("scc", 0, 0, None),
    ("louvain", 5, 5, ["p_edge_type", "p_prop_name", "max_iter", "max_levels", "thread_num"]),
    ("lpa", 1, 1, None),
    ("k_core", 1, 1, None),
    ("__reduce__", 0, 0, None),
    ("__setstate__", 1, 1, None),
]


def test_module_names_and_constants(vc):
    names = [n for n in vars(vc) if not n.startswith("_")]
    assert set(names) >= {"ArrayWrapper", "TwoDVLArray", "graph_handler", "np", "Enum", "array",
                          "VornEntityPropertyType", "HandlerGenerateType", "SearchDirectionType", "time",
                          "INVALID_INT"}
    assert vc.np is np and vc.INVALID_INT == -2147483648
    for t in (vc.graph_handler, vc.ArrayWrapper, vc.TwoDVLArray):
        assert "%s.%s" % (t.__module__, t.__name__) == "dezezaz.vorncall." + t.__name__


def test_enumerations(vc):
    P = vc.VornEntityPropertyType
    assert [m.value for m in P] == list(range(19)) + [20]
    with pytest.raises(ValueError):
        P(19)
    assert P(20) is P.PH_Numeric_End and P.Float64.value == 18
    assert P.Int32 != 14 and vc.HandlerGenerateType.OnlyDBM != 2
    assert [(m.name, m.value) for m in vc.HandlerGenerateType] == [("Load", 0), ("Projection", 1), ("OnlyDBM", 2)]
    assert [(m.name, m.value) for m in vc.SearchDirectionType] == [("In", 0), ("Out", 1), ("InOut", 2)]
    assert all(e.__module__ == "dezezaz.vorncall" for e in (P, vc.HandlerGenerateType, vc.SearchDirectionType))


def test_method_table_is_complete(vc):
    own = [n for n in vars(vc.graph_handler) if not n.startswith("__") or n in ("__reduce__", "__setstate__")]
    assert sorted(own) == sorted(m[0] for m in METHODS)
    assert len(METHODS) == 74


@pytest.mark.parametrize("name,least,most,keywords", METHODS, ids=[m[0] for m in METHODS])
def test_arity_and_keywords(typed, name, least, most, keywords):
    method = getattr(typed, name)
    if keywords is None and most == 0:
        with pytest.raises(TypeError, match=re.escape("%s() takes no arguments (1 given)" % name)):
            method(1)
        return
    if keywords is None:
        for args in ((), (1, 2)):
            with pytest.raises(TypeError, match=re.escape("%s() takes exactly one argument (%d given)"
                                                          % (name, len(args)))):
                method(*args)
        with pytest.raises(TypeError, match="takes no keyword arguments"):
            method(x=1)
        return
    assert len(keywords) == most
    word = "exactly" if least == most else "at most"
    plural = "" if most == 1 else "s"
    with pytest.raises(TypeError, match=re.escape("%s() takes %s %d positional argument%s (%d given)"
                                                  % (name, word, most, plural, most + 1))):
        method(*range(most + 1))
    if least > 0:
        word = "exactly" if least == most else "at least"
        plural = "" if least == 1 else "s"
        with pytest.raises(TypeError, match=re.escape("%s() takes %s %d positional argument%s (%d given)"
                                                      % (name, word, least, plural, least - 1))):
            method(*range(least - 1))
    with pytest.raises(TypeError, match="unexpected keyword argument 'no_such'"):
        method(*range(least), no_such=1)
    if least > 0:
        with pytest.raises(TypeError, match="multiple values for keyword argument '%s'" % keywords[0]):
            method(*range(least), **{keywords[0]: 1})


def test_constructor_arity(vc, env):
    with pytest.raises(TypeError):
        vc.graph_handler("typed", env["config"], "", "", "")
    with pytest.raises(TypeError):
        vc.graph_handler(*(["x"] * 14))
    with pytest.raises(TypeError, match="unexpected keyword"):
        vc.graph_handler("typed", env["config"], "", "", "", "", no_such=1)


def test_conversions(vc, typed, karate):
    P = vc.VornEntityPropertyType
    u32_neg, u32_big = "can't convert negative value to uint32_t", "value too large to convert to uint32_t"
    cases = [
        (lambda: typed.get_node_id_batch("user", -1, 1), OverflowError, u32_neg),
        (lambda: typed.get_node_id_batch("user", 2 ** 32, 1), OverflowError, u32_big),
        (lambda: typed.get_node_id_batch("user", P.Int32, 1), TypeError, "an integer is required"),
        (lambda: typed.get_node_props2float("user", [3, -1]), OverflowError, u32_neg),
        (lambda: typed.get_nodes_num(b"user"), AttributeError, "encode"),
        (lambda: typed.get_nodes_num(None), AttributeError, "encode"),
        (lambda: typed.split_graph_by_nodes(1, 1, "typed"), TypeError, ""),
        (lambda: typed.create_subgraph_with_node_neighbour([0], 2, 1, b"x"), AttributeError, "encode"),
        (lambda: typed.get_inout_degree(2, -1), OverflowError, "can't convert negative value to size_t"),
        (lambda: typed.update_all_nodes_int_property("user", "age", [2 ** 31] * 4), OverflowError,
         "value too large to convert to int"),
        (lambda: typed.update_all_nodes_string_property("user", "name", ["a"] * 4), TypeError, ""),
        (lambda: typed.add_node_property("user", "x", P.Int32, 1, "0"), TypeError, "an integer is required"),
        (lambda: karate.pagerank(0.85, -1, 1e-6, 1.0, False, "", ""), OverflowError, u32_neg),
        (lambda: karate.lpa(-1), OverflowError, u32_neg),
        (lambda: karate.sampling_no_weight("member", [0], 2, False, 1.0, None), TypeError, ""),
        (lambda: typed.get_node_props(None, ["age"]), AttributeError, "encode"),
        (lambda: vc.ArrayWrapper("int"), TypeError, ""),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind, match=re.escape(text)):
            call()


def test_ids_in_every_form_take_integers_only(typed, karate):
    """Every kind of id argument, in every form it may take (a scalar, a list, a tuple, any iterable,
    a list of numpy scalars, a numpy array), answers integers alike and refuses bools and floats with
    TypeError naming the argument: a mask's bools read as ids 0 and 1, or 2.9 read as 2, would answer
    for other nodes than the caller meant."""
    forms = [("list", list), ("tuple", tuple), ("iterable", lambda v: (x for x in v)),
             ("numpy scalars", lambda v: list(np.asarray(v))), ("array", np.asarray)]
    # (argument, call with the ids, integer ids whose answer every form must give)
    lists = [
        ("node_id_list", lambda ids: karate.get_node_props2long("member", ids, ["id"]), [3, 0]),
        ("node_id_list", lambda ids: karate.get_node_props2string("member", ids, ["club"]), [3, 0]),
        ("nodeids", lambda ids: karate.sampling_no_weight("member", ids, 40, False, 1.0, -1)[0], [3, 0]),
        ("seeds", lambda ids: karate.sampling_Node2vec(ids, 1.0, 1.0, 0)[0], [3, 0]),
        ("edges", lambda ids: karate.get_src_dst_by_edges(ids), [3, 0]),
        ("prop_value", lambda ids: typed.get_node_id_by_outter_index("user", "uid", ids), [3, 1]),
        ("part_nodes", lambda ids: karate.get_subgraph(ids, 0, 2, 0)[3], [0] * 17 + [1] * 17),
    ]
    for name, call, ids in lists:
        want = call(ids)
        for form, make in forms:
            got = call(make(ids))
            assert all(np.array_equal(a, b) for a, b in zip(got, want)) if isinstance(want, tuple) \
                else np.array_equal(got, want), (name, form)
            # all of one kind: numpy would make ints of a list that mixes bools and ints
            for bad, kind in (([True] * len(ids), "bool"), ([float(i) for i in ids], "float")):
                with pytest.raises(TypeError) as refused:
                    call(make(bad))
                text = str(refused.value)
                assert text.startswith(name), (name, form, text)
                assert ("dtype " + kind if form == "array" else "[0] = ") in text, (name, form, text)
    # an element's own conversion may change the list being read: refused, never read past its end
    class Shrinking:
        def __index__(self):
            shrinking.clear()
            return 0
    shrinking = [1, Shrinking()] + list(range(1000))
    with pytest.raises(RuntimeError, match=r"^edges changed size while its ids were read$"):
        karate.get_src_dst_by_edges(shrinking)
    # scalar ids and the other integer arguments: a numpy integer is an integer, a float or a bool is not
    scalars = [
        ("node_id", lambda v: karate.get_node_type_by_nodeid(v), 5),
        ("node_id", lambda v: karate.query_simple_neighbour(v, 1, 1), 5),
        ("start_id", lambda v: karate.get_node_id_batch("member", v, 3), 5),
        ("number", lambda v: karate.get_node_id_batch("member", 5, v), 3),
        ("number_walk", lambda v: karate.sampling_no_weight("member", [0], v, False, 1.0, -1)[0], 40),
        ("walk_length", lambda v: karate.sampling_Node2vec([0], 1.0, 1.0, v)[0].shape, 2),
        ("k", lambda v: karate.k_core(v), 4),
        ("max_iter", lambda v: karate.lpa(v), 2),
        ("epoch_limit", lambda v: karate.pagerank(0.85, v, 1e-6, 1.0, False, "", ""), 20),
        ("top_k", lambda v: karate.get_inout_degree(2, v), 5),
        ("num_parts", lambda v: len(karate.split_graph_by_nodes(v, 1, b"")[0]), 2),
        ("num_halo", lambda v: karate.get_subgraph([0] * 34, 0, 1, v)[3], 1),
        ("k_min", lambda v: karate.query_simple_neighbour(0, v, 2), 1),
    ]
    for name, call, value in scalars:
        assert np.array_equal(np.sort(np.ravel(call(np.int64(value)))), np.sort(np.ravel(call(value)))), name
        for bad in (float(value), value + 0.5, True, np.float64(value), np.bool_(True), None, "3"):
            with pytest.raises(TypeError, match=r"^%s = .*: an integer is required, not " % name):
                call(bad)


def test_numpy_id_arrays_read_like_lists(typed, karate):
    """Id arrays of every integer dtype (strided ones too) give what the same ids as a list give; out of
    range ids raise the list's OverflowError; other arrays take the element conversion."""
    picked = typed.get_node_props2float("user", [6, 3, 5], ["score"])
    dtypes = (np.int64, np.int32, np.int16, np.uint64, np.uint32, np.uint8, np.intp)
    for dtype in dtypes:
        ids = np.array([6, 3, 5], dtype=dtype)
        assert np.array_equal(typed.get_node_props2float("user", ids, ["score"]), picked), dtype
        strided = np.array([6, 0, 3, 0, 5], dtype=dtype)[::2]
        assert np.array_equal(typed.get_node_props2float("user", strided, ["score"]), picked), dtype
    assert typed.get_node_props2float("user", np.array([], dtype=np.int64), ["score"]).shape == \
        typed.get_node_props2float("user", [], ["score"]).shape
    # out of range: the array and the list name the same first id, position and reason
    for ids, text in (([3, -1], "node_id_list[1] = -1: can't convert negative value to uint32_t"),
                      ([3, 2 ** 32], "node_id_list[1] = 4294967296: value too large to convert to uint32_t"),
                      ([2 ** 40, -1], "node_id_list[0] = 1099511627776: value too large to convert to uint32_t")):
        for form in (ids, np.array(ids)) + ((np.array(ids, dtype=np.uint64),) if min(ids) >= 0 else ()):
            with pytest.raises(OverflowError, match="^" + re.escape(text) + "$"):
                typed.get_node_props2float("user", form, ["score"])
    # the other id arguments: seeds, walk starts and edge indexes
    seeds = np.arange(34, dtype=np.int64)
    got, _ = karate.sampling_no_weight("member", seeds, 3, False, 1.0, -1)
    want, _ = karate.sampling_no_weight("member", seeds.tolist(), 3, False, 1.0, -1)
    assert np.array_equal(got, want)  # the same seeds, in order, each as often as its sample
    walks, _ = karate.sampling_Node2vec(np.array([0, 5], dtype=np.uint32), 1.0, 1.0, 3)
    assert walks.shape == (2, 4) and walks[:, 0].tolist() == [0, 5]
    src, dst = karate.get_src_dst_by_edges(np.array([0, 1], dtype=np.int32))
    assert (src.tolist(), dst.tolist()) == tuple(x.tolist() for x in karate.get_src_dst_by_edges([0, 1]))


def test_id_arrays_that_are_not_integers_are_refused(typed, karate):
    """A boolean mask given as ids would be read as ids 0 and 1, an array of floats as truncated ids:
    every ids argument refuses an array whose dtype is not an integer, naming the argument, before
    anything runs."""
    mask = np.zeros(34, dtype=bool)
    mask[[5, 33]] = True
    calls = [
        ("node_id_list", lambda ids: karate.get_node_props2long("member", ids, ["id"])),
        ("node_id_list", lambda ids: karate.get_node_props2bool("member", ids, ["id"])),
        ("node_id_list", lambda ids: karate.get_node_props2string("member", ids, ["club"])),
        ("nodeids", lambda ids: karate.sampling_no_weight("member", ids, 3, False, 1.0, -1)),
        ("nodeids", lambda ids: karate.sampling_no_weight_nodes_edges("member", ids, 3, False, 1.0)),
        ("rev_fan_outs", lambda ids: karate.sampling_no_weight_once("member", [0], ids, False, 1.0)),
        ("seeds", lambda ids: karate.sampling_Node2vec(ids, 1.0, 1.0, 2)),
        ("edges", lambda ids: karate.get_src_dst_by_edges(ids)),
        ("edges", lambda ids: karate.get_edge_prop(ids, "x")),
        ("prop_value", lambda ids: typed.get_node_id_by_outter_index("user", "uid", ids)),
        ("part_nodes", lambda ids: karate.get_subgraph(ids, 0, 2, 1)),
        ("ids", lambda ids: karate.create_subgraph_with_node_neighbour(ids, 2, 1, "never_made")),
    ]
    arrays = [(mask, r"bool is not a list of ids: ids need an integer dtype \(a boolean mask\? pass "
                     r"np\.flatnonzero\(mask\)\)$"),
              (mask.astype(np.float64), r"float64 is not a list of ids: ids need an integer dtype$"),
              (np.array([5, 33], dtype=object), r"object is not a list of ids")]
    for name, call in calls:
        for ids, tail in arrays:
            with pytest.raises(TypeError, match=r"^%s: a numpy array of dtype %s" % (name, tail)):
                call(ids)
    assert "never_made" not in karate.dbm_get_graph_list(False)
    # the mask's own ids read what the mask meant
    assert karate.get_node_props2long("member", np.flatnonzero(mask), ["id"]).ravel().tolist() == [6, 34]


def test_native_failures_become_python_exceptions(vc, env, typed):
    # a status carried as std::runtime_error keeps its message; a vorn_exception its text and status
    with pytest.raises(RuntimeError, match=r'^the graph has no node type "nope" \(status 7: Invalid parameter\.\)$'):
        typed.get_node_props_by_type_with_name_filter("nope")
    with pytest.raises(RuntimeError, match=r"^3 values for 4 nodes of type .*\(status 7: Invalid parameter\.\)$"):
        typed.update_all_nodes_int_property("user", "age", [1, 2, 3])
    with pytest.raises(RuntimeError, match=r"type size mismatch.*\(status 96: "):
        typed.get_node_props2long("user", [], ["score"])
    with pytest.raises(IndexError):
        typed.get_node_type_by_nodeid(1000000)
    with pytest.raises(RuntimeError, match=r"^Unsupported\.$"):
        typed.sampling_no_weight("user", [3], 2, False, 1.0, 0)
    with pytest.raises(RuntimeError, match=r"^Unsupported\.$"):
        typed.sampling_no_weight_once("user", [3], [2], False, 1.0)
    # an address the host never registered is refused, never dereferenced
    with pytest.raises(RuntimeError, match=r"^p_gdi: no graph is registered at that address .*\(status 7: "):
        open_graph(vc, env, "typed", p_gdi=0x7fff0000)
    with pytest.raises(OverflowError):
        open_graph(vc, env, "typed", p_gdi=-1)
    with pytest.raises(RuntimeError):
        open_graph(vc, env, "no_such_graph")
    # the object stays usable after a failed call
    assert typed.get_nodes_num("user") == 4


def test_modes(vc, env):
    H = vc.HandlerGenerateType
    only = vc.graph_handler(None, env["config"], None, None, None, None, init_type=H.OnlyDBM)
    assert only.get_node_typeid_string_map() == {}
    assert {"karate", "typed"} <= set(only.dbm_get_graph_list(False))
    for call in (lambda: only.get_nodes_num("user"), lambda: only.get_adj_table(), lambda: only.wcc()):
        with pytest.raises(RuntimeError, match=r"^Database not loaded\.$"):
            call()
    assert only.close_graph() is None and only.close_graph() is None
    # the plain integer 2 is not the OnlyDBM member: Load runs and refuses None before opening anything
    with pytest.raises(AttributeError):
        vc.graph_handler(None, env["config"], None, None, None, None, init_type=2)
    # Projection needs both property maps
    with pytest.raises(TypeError):
        vc.graph_handler("proj", env["config"], "", "", "", "", init_type=H.Projection, p_src_db="typed")
    proj = vc.graph_handler("proj", env["config"], "", "", "", "", init_type=H.Projection, p_src_db="typed",
                            del_props={"user": ["note"]},
                            add_props={"item": {"stock": vc.VornEntityPropertyType.Int32}})
    assert proj.get_nodes_num("user") == 4 and proj.get_edges_num("buys") == 4
    assert proj.get_node_prop_index_from_name("user", "note") == -1
    assert proj.get_node_prop_type_from_name("item", "stock") == 14
    proj.close_graph()
    # any handler with the catalogue drops by name, the OnlyDBM one too; a drop that drops nothing says why
    assert "proj" in only.dbm_get_graph_list(False)
    with pytest.raises(RuntimeError, match=r'^drop of graph "proj": the handler has no catalogue \(it was closed, '
                                           r'or holds a graph handed in by the host\) \(status 71: '):
        proj.drop_database("proj")  # closed above
    assert "proj" in only.dbm_get_graph_list(False)
    assert only.drop_database("proj") is None
    assert "proj" not in only.dbm_get_graph_list(False) and "typed" in only.dbm_get_graph_list(False)
    for force in (True, False):
        with pytest.raises(RuntimeError, match=r"^Database does not exist\.$"):
            only.drop_database("proj", force)


def test_handlers_of_a_graph_gone_elsewhere(vc, env, tmp_path):
    """A handler whose graph was dropped, or another handler closed or replaced, answers every call as
    after close_graph: "Database not loaded.", never the old graph's data beside empty counts."""
    schema, iconf = write_ring(str(tmp_path), "gone")

    def imported():
        return vc.graph_handler("", env["config"], "", "", schema, iconf)

    def check_gone(h):
        for call in (lambda: h.get_nodes_num("n"), lambda: h.get_edges_num("next"), h.get_adj_table,
                     lambda: h.get_all_node_id("n"), lambda: h.get_node_props2long("n", [], ["k"]),
                     lambda: h.get_adjacencylist_from_etype("next"), lambda: h.get_node_type_by_nodeid(0),
                     lambda: h.sampling_no_weight("n", [0], 2, False, 1.0, -1),
                     lambda: h.sampling_Node2vec([0], 1.0, 1.0, 2), lambda: h.split_graph_by_nodes(2, 1, b""),
                     lambda: h.pagerank(0.85, 5, 1e-6, 1.0, False, "", ""), h.wcc, lambda: h.k_core(1),
                     lambda: h.update_all_nodes_int_property("n", "k", [1, 2, 3, 4])):
            with pytest.raises(RuntimeError, match=r"^Database not loaded\.$"):
                call()
        assert h.close_graph() is None  # nothing to close

    # a drop through another handler is refused while one holds the graph; its own drop lets go of it
    first = imported()
    second = open_graph(vc, env, "gone")
    assert second.get_nodes_num("n") == 4 and len(second.pagerank(0.85, 5, 1e-6, 1.0, False, "", "")) == 4
    with pytest.raises(RuntimeError, match=r"^In use\.$"):
        first.drop_database("gone", True)
    assert second.get_nodes_num("n") == 4
    del second
    first.drop_database("gone", True)
    assert "gone" not in first.dbm_get_graph_list(False)
    check_gone(first)
    # closed by another handler
    first = imported()
    second = open_graph(vc, env, "gone")
    first.close_graph()
    check_gone(second)
    # replaced: closed through another handler, then imported again under the name; the stale handler
    # closes nothing of the new graph
    second = open_graph(vc, env, "gone")
    open_graph(vc, env, "gone").close_graph()
    fresh = imported()
    check_gone(second)
    assert "gone" in fresh.dbm_get_graph_list(True) and fresh.get_nodes_num("n") == 4
    assert fresh.get_adj_table()[1].tolist() == [1, 0]
    fresh.drop_database("gone", True)


def test_subclass_init_from_loading_dispatch(vc, env):
    seen = []

    class Recorder(vc.graph_handler):
        def init_from_loading(self, *args):
            seen.append(args)

    class Delegating(vc.graph_handler):
        def init_from_loading(self, *args):
            seen.append("delegated")
            return super().init_from_loading(*args)

    r = Recorder("typed", env["config"], "", "", "", "")
    assert seen == [("typed", env["config"], "", "", "", "", 0, True, True)]
    with pytest.raises(RuntimeError, match="Database not loaded"):
        r.get_nodes_num("user")  # the override did not load
    d = Delegating("typed", env["config"], "", "", "", "", cache_edge=False)
    assert seen[-1] == "delegated" and d.get_nodes_num("user") == 4


def test_pickling_is_refused(vc, typed):
    for obj in (typed, vc.ArrayWrapper(b"int"), vc.TwoDVLArray()):
        with pytest.raises(TypeError):
            pickle.dumps(obj)
    with pytest.raises(TypeError):
        typed.__setstate__({})
    # a handler says why, and what a worker process does instead
    for call in (lambda: pickle.dumps(typed), lambda: copy.copy(typed), lambda: typed.__setstate__({})):
        with pytest.raises(TypeError, match=r"^a graph_handler cannot be pickled: it holds a graph of this process.*"
                                            r"A forked worker .* reads the graph through the handler it inherits; a "
                                            r"spawned worker needs a graph of its own"):
            call()


def test_import_names_the_interpreter_the_module_was_built_for(vc, tmp_path):
    """An interpreter without numpy, or of another version, is told which interpreter to use."""
    import os
    import shutil
    import subprocess
    import sys
    built = os.path.dirname(os.path.dirname(vc.__file__))
    importing = "import sys; sys.path.insert(0, %r); from dezezaz import vorncall"

    def run(*args, path=built):
        p = subprocess.run([sys.executable, *args, "-c", importing % path], capture_output=True, text=True)
        assert p.returncode != 0
        return p.stderr.strip().splitlines()[-1]

    # -S: without the site directories, numpy cannot be imported
    last = run("-S")
    assert last.startswith("ImportError: dezezaz.vorncall needs numpy") and "/usr/bin/python3 (Python 3." in last
    # a package built for another version
    copy = tmp_path / "python"
    shutil.copytree(built, copy)
    (copy / "dezezaz" / "_build_info.py").write_text('PYTHON = "/opt/py/bin/python3.8"\nVERSION = "3.8"\n')
    last = run(path=str(copy))
    assert last.startswith("ImportError: dezezaz.vorncall was built for /opt/py/bin/python3.8 (Python 3.8), not for")
    assert last.endswith("run it with /opt/py/bin/python3.8")
