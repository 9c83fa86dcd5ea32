"""The typed array types: ArrayWrapper's element types and buffer rules, and the row arrays of
TwoDVLArray, whose native matrix lives exactly as long as its last row array."""
import ctypes
import gc
import random

import numpy as np
import pytest

WRAPPER_TYPES = [
    (b"uint32_t", [0, 4294967295], np.uint32),
    (b"int", [-2147483648, 7], np.int32),
    (b"float", [1.5, -2.25], np.float32),
    (b"long", [-(2 ** 63), 2 ** 40], np.int64),
    (b"double", [0.1, 1e300], np.float64),
    (b"ll_uintmax_t", [-(2 ** 63), 2 ** 63 - 1], np.int64),
]


@pytest.mark.parametrize("d_type,values,dtype", WRAPPER_TYPES, ids=[t[0].decode() for t in WRAPPER_TYPES])
def test_wrapper_element_types(vc, d_type, values, dtype):
    empty = np.asarray(vc.ArrayWrapper(d_type))  # never filled: zero length, its own dtype
    assert empty.dtype == dtype and empty.shape == (0,)
    w = vc.ArrayWrapper(bytearray(d_type))
    assert w.set_data(iter(values)) is None  # any iterable
    a = np.asarray(w)
    assert a.dtype == dtype and a.tolist() == list(np.array(values, dtype=dtype))
    a[0] = 1  # writable, and it is the wrapper's own storage
    assert np.asarray(w)[0] == 1


def test_wrapper_set_data_errors_leave_it_unchanged(vc):
    w = vc.ArrayWrapper(b"uint32_t")
    w.set_data([1, 2])
    for bad, kind in (([3, -1], OverflowError), ([2 ** 32], OverflowError), (["x"], TypeError), (5, TypeError)):
        with pytest.raises(kind):
            w.set_data(bad)
    assert np.asarray(w).tolist() == [1, 2]


def test_wrapper_refuses_to_free_viewed_storage(vc):
    w = vc.ArrayWrapper(b"double")
    w.set_data([1.0, 2.0, 3.0])
    view, second = np.asarray(w), memoryview(w)
    with pytest.raises(BufferError):
        w.set_data([9.0])
    second.release()
    with pytest.raises(BufferError):
        w.set_data([9.0])  # the numpy array still views it
    assert view.tolist() == [1.0, 2.0, 3.0]
    del view
    gc.collect()
    w.set_data([9.0])
    assert np.asarray(w).tolist() == [9.0]


def test_wrapper_of_unknown_type(vc):
    w = vc.ArrayWrapper(b"uint64")
    assert w.set_data([1, 2]) is None
    with pytest.raises(BufferError):
        memoryview(w)
    # numpy takes the refusal as "no buffer" and wraps the object itself: no numeric view is made
    assert np.asarray(w).dtype == object


def test_generated_arrays_keep_their_wrapper(vc, typed):
    wrapped = typed.get_edge_prop([0, 1], "qty")
    assert isinstance(wrapped, vc.ArrayWrapper) and np.asarray(wrapped).dtype == np.int32
    ids = typed.get_all_node_id("user")
    assert isinstance(ids.base.obj, vc.ArrayWrapper) and ids.dtype == np.uint32


def test_two_d_vl_array_without_matrix(vc):
    t = vc.TwoDVLArray(1, 2, key=3)  # arguments are ignored
    with pytest.raises(ValueError):
        t.get_vlarray_uint32()
    with pytest.raises(ValueError):
        t.append_item_uint32([], 0)
    with pytest.raises(OverflowError):
        t.append_item_uint32([], -1)


def _registry(vc):
    lib = ctypes.CDLL(vc.__file__)
    count = lib._ZN4vorn3gnn7db_impl23registered_matrix_countEv
    count.restype = ctypes.c_size_t
    release = lib._ZN4vorn3gnn7db_impl22free_cpp_matrix_uint32EPv
    release.argtypes = [ctypes.c_void_p]
    return count, release


def test_rows_released_in_random_order(vc, karate):
    count, release = _registry(vc)
    gc.collect()
    before = count()
    rng = random.Random(7)
    for _ in range(3):
        rows = list(karate.get_adj_table())
        expected = [r.copy() for r in rows]
        assert count() == before + 1 and all(r.dtype == np.uint32 for r in rows)
        order = list(range(len(rows)))
        rng.shuffle(order)
        for step, i in enumerate(order):
            rows[i] = None
            gc.collect()
            alive = [j for j in order[step + 1:]]
            for j in alive[:5]:  # the rows still held read their own values
                assert np.array_equal(rows[j], expected[j])
            assert count() == before + (1 if alive else 0)
    release(ctypes.c_void_p(0x1234))  # an address no matrix holds is ignored
    assert count() == before


def test_row_arrays_outlive_the_call_and_each_other(vc, ring):
    count, _ = _registry(vc)
    gc.collect()
    before = count()
    table = ring.get_adj_table()
    # rows of equal length still give a 1-D object array of 1-D arrays
    assert table.dtype == object and table.shape == (4,)
    assert [r.tolist() for r in table] == [[1, 3], [1, 0], [1, 1], [1, 2]]
    one = table[2]
    del table
    gc.collect()
    assert count() == before + 1 and one.tolist() == [1, 1]
    del one
    gc.collect()
    assert count() == before


def test_adjacency_rows_of_a_named_edge_type_and_both_directions(karate):
    both = karate.get_adj_table("", True)
    ins = karate.get_adj_table()
    assert len(both) == len(ins) == 34
    # node 0 (member 1) has no in-neighbours and 16 out-neighbours, all with bit 31 set
    assert ins[0].tolist() == [0]
    assert both[0][0] == 16 and all(x & 0x80000000 for x in both[0][1:])
