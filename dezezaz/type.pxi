# Enumerations and the typed array types: ArrayWrapper (one native vector seen by numpy through the
# buffer protocol) and TwoDVLArray (rows of a native matrix seen in place, one numpy array per row).
import numpy as np
from enum import Enum
import array

from cpython.buffer cimport PyBUF_WRITABLE
from cpython.ref cimport PyObject, Py_INCREF, Py_XDECREF
from cpython.memoryview cimport PyMemoryView_FromObject
from cython.view cimport array as cvarray
cimport numpy as cnp

cnp.import_array()


class VornEntityPropertyType(Enum):
    """Value types of properties, by the library's type numbers (a plain Enum: compare members, or pass
    ``.value`` where a method takes the number). Date (101), datetime (102) and geometry (103) have no
    member; the PH_ members are range marks, not types."""
    Unknown = 0
    PH_Non_Numeric_Start = 1
    String = 2
    Text = 3
    Binary = 4
    PH_Container_Start = 5
    Map = 6
    Array = 7
    PH_Container_End = 8
    PH_Non_Numeric_End = 9
    PH_Numeric_Start = 10
    Bool = 11
    Int8 = 12
    Int16 = 13
    Int32 = 14
    Int64 = 15
    Timestamp = 16
    Float32 = 17
    Float64 = 18
    PH_Numeric_End = 20


class HandlerGenerateType(Enum):
    """How a graph_handler opens its graph (its init_type): Load, Projection or OnlyDBM."""
    Load = 0
    Projection = 1
    OnlyDBM = 2


class SearchDirectionType(Enum):
    """Edge directions: In 0, Out 1, InOut 2. Methods take the plain integers (``.value``)."""
    In = 0
    Out = 1
    InOut = 2


# The element types an ArrayWrapper knows, by the index stored in ArrayWrapper.kind.
DEF KIND_UINT32 = 0
DEF KIND_INT = 1
DEF KIND_FLOAT = 2
DEF KIND_LONG = 3
DEF KIND_DOUBLE = 4
DEF KIND_LL = 5

cdef tuple _KIND_NAMES = (b"uint32_t", b"int", b"float", b"long", b"double", b"ll_uintmax_t")
cdef dict _KIND_OF_NAME = {name: kind for kind, name in enumerate(_KIND_NAMES)}

cdef const char* _kind_format(int kind):
    if kind == KIND_UINT32:
        return b"I"
    if kind == KIND_INT:
        return b"i"
    if kind == KIND_FLOAT:
        return b"f"
    if kind == KIND_LONG:
        return b"l"
    if kind == KIND_DOUBLE:
        return b"d"
    return b"q"

cdef Py_ssize_t _kind_size(int kind):
    return 4 if kind <= KIND_FLOAT else 8

# Where an empty vector's buffer points: numpy is never handed a null data address.
cdef char _empty_storage[8]


cdef class ArrayWrapper:
    """ArrayWrapper(d_type)\n--\n\n    One native vector of the element type named by d_type, exported to numpy without a copy.

    d_type is one of b"uint32_t", b"int", b"float", b"long", b"double", b"ll_uintmax_t"; any other
    name constructs, ignores set_data and refuses to export. While numpy arrays view the wrapper,
    set_data raises BufferError instead of freeing the storage they view.
    """
    cdef Py_ssize_t shape
    cdef Py_ssize_t strides
    cdef Py_ssize_t itemsize
    cdef const char* format
    cdef int kind
    cdef Py_ssize_t exports
    cdef vector[uint32_t] v_uint32
    cdef vector[int] v_int
    cdef vector[float] v_float
    cdef vector[long] v_long
    cdef vector[double] v_double
    cdef vector[long long] v_ll
    cdef bytes d_type

    def __cinit__(self, d_type):
        cdef string name = d_type
        self.d_type = name
        self.kind = _KIND_OF_NAME.get(self.d_type, -1)
        self.shape = 0
        self.exports = 0
        if self.kind >= 0:
            self.format = _kind_format(self.kind)
            self.itemsize = _kind_size(self.kind)
            self.strides = self.itemsize
        else:
            self.format = NULL
            self.itemsize = 0
            self.strides = 0

    cdef int _check_unviewed(self) except -1:
        if self.exports > 0:
            raise BufferError("ArrayWrapper: %d numpy view(s) still use the storage" % self.exports)
        return 0

    @cython.embedsignature(False)
    def set_data(self, values):
        """ArrayWrapper.set_data(self, values, /)

        Replace the wrapper's values by those of an iterable of numbers.

        Parameters
        ----------
        values : iterable of numbers
            Converted to the element type of d_type (integers truncate floats).

        Returns
        -------
        None
            A wrapper of an unknown d_type ignores the values.

        Raises
        ------
        BufferError
            numpy arrays still view the wrapper's storage.
        """
        if self.kind < 0:
            return None
        self._check_unviewed()
        cdef vector[uint32_t] u32
        cdef vector[int] i32
        cdef vector[float] f32
        cdef vector[long] i64
        cdef vector[double] f64
        cdef vector[long long] ll
        if self.kind == KIND_UINT32:
            u32 = values
            self._adopt_uint32(u32)
        elif self.kind == KIND_INT:
            i32 = values
            self._adopt_int(i32)
        elif self.kind == KIND_FLOAT:
            f32 = values
            self._adopt_float(f32)
        elif self.kind == KIND_LONG:
            i64 = values
            self.v_long.swap(i64)
            self.shape = self.v_long.size()
        elif self.kind == KIND_DOUBLE:
            f64 = values
            self._adopt_double(f64)
        else:
            ll = values
            self._adopt_ll(ll)
        return None

    # The native fill of a fresh wrapper: takes the vector's storage (the caller's vector is left
    # with the wrapper's old, empty storage). Only for a wrapper of the matching kind with no views.
    cdef void _adopt_uint32(self, vector[uint32_t]& values):
        self.v_uint32.swap(values)
        self.shape = self.v_uint32.size()

    cdef void _adopt_int(self, vector[int]& values):
        self.v_int.swap(values)
        self.shape = self.v_int.size()

    cdef void _adopt_float(self, vector[float]& values):
        self.v_float.swap(values)
        self.shape = self.v_float.size()

    cdef void _adopt_double(self, vector[double]& values):
        self.v_double.swap(values)
        self.shape = self.v_double.size()

    cdef void _adopt_ll(self, vector[long long]& values):
        self.v_ll.swap(values)
        self.shape = self.v_ll.size()

    cdef void* _data(self):
        if self.shape == 0:
            return _empty_storage
        if self.kind == KIND_UINT32:
            return self.v_uint32.data()
        if self.kind == KIND_INT:
            return self.v_int.data()
        if self.kind == KIND_FLOAT:
            return self.v_float.data()
        if self.kind == KIND_LONG:
            return self.v_long.data()
        if self.kind == KIND_DOUBLE:
            return self.v_double.data()
        return self.v_ll.data()

    def __getbuffer__(self, Py_buffer* buffer, int flags):
        if self.kind < 0:
            raise BufferError("ArrayWrapper of element type %r has no buffer" % (self.d_type,))
        buffer.buf = self._data()
        buffer.obj = self
        buffer.len = self.itemsize * self.shape
        buffer.readonly = 0
        buffer.itemsize = self.itemsize
        buffer.format = <char*>self.format
        buffer.ndim = 1
        buffer.shape = &self.shape
        buffer.strides = &self.strides
        buffer.suboffsets = NULL
        buffer.internal = NULL
        self.exports += 1

    def __releasebuffer__(self, Py_buffer* buffer):
        self.exports -= 1


cdef class _MatrixRows:
    """The base of every row array of a matrix handed out whole: it counts as one live row view of the
    matrix in the registry, so the matrix goes (once) with the last of those row arrays."""
    cdef void* key

    def __dealloc__(self):
        if self.key != NULL:
            free_cpp_matrix_uint32(self.key)
            self.key = NULL


cdef class TwoDVLArray:
    """TwoDVLArray(*args, **kwargs)\n--\n\n    Rows of a native matrix of uint32 values, each seen by numpy in place.

    The matrix belongs to this object until its first non-empty row is handed out; from then on it
    belongs to the row views and is freed, once, when the last of them goes.
    """
    cdef vector[vector[uint32_t]]* matrix
    cdef int registered
    cdef bytes format

    def __cinit__(self, *args, **kwargs):
        self.matrix = NULL
        self.registered = 0

    def __dealloc__(self):
        if self.matrix != NULL and not self.registered:
            del self.matrix
        self.matrix = NULL

    cdef set_v_uint32(self, vector[vector[uint32_t]]* matrix):
        if self.matrix != NULL and not self.registered:
            del self.matrix
        self.matrix = matrix
        self.registered = 0
        self.format = b"I"
        return None

    cdef int _check_attached(self) except -1:
        if self.matrix == NULL:
            raise ValueError("TwoDVLArray: no matrix attached")
        if self.registered and live_matrix_rows(self.matrix) == 0:
            # every row view went, and the matrix with them
            self.matrix = NULL
            raise ValueError("TwoDVLArray: the matrix was released with its last row array")
        return 0

    def append_item_uint32(self, _return, index):
        """
        Append a numpy array viewing one row of the matrix.

        Parameters
        ----------
        _return : list
            The list to append to.
        index : int
            The row.

        Returns
        -------
        None
            The appended array is uint32 and views the row in place (an empty row gives an empty
            float64 array).

        Raises
        ------
        IndexError
            A row past the matrix.
        ValueError
            No matrix attached, or it was released with its last row array.
        """
        cdef size_t i = index
        self._check_attached()
        if i >= self.matrix.size():
            raise IndexError("TwoDVLArray: row %d out of range (%d rows)" % (i, self.matrix.size()))
        cdef vector[uint32_t]* row = &self.matrix[0][i]
        if row.empty():
            _return.append(np.asarray([]))
            return None
        cdef cvarray view = cvarray(shape=(row.size(),), itemsize=4, format=self.format, mode="c",
                                    allocate_buffer=False)
        view.data = <char*>row.data()
        register_matrix_row(self.matrix, row.data())
        view.callback_free_data = free_cpp_matrix_uint32
        self.registered = 1
        try:
            arr = np.asarray(view)
        except BaseException:
            view = None
            if live_matrix_rows(self.matrix) == 0:
                self.matrix = NULL
            raise
        _return.append(arr)
        return None

    def get_vlarray_uint32(self):
        """
        Every row of the matrix as a numpy array.

        Returns
        -------
        numpy.ndarray
            object, shape (rows,): one uint32 array per row, in row order, each viewing its row.

        Raises
        ------
        ValueError
            No matrix attached ("TwoDVLArray: no matrix attached": one made from Python holds
            none), or the matrix went with its last row array.
        """
        self._check_attached()
        cdef size_t n = self.matrix.size()
        cdef size_t i
        cdef cnp.npy_intp length
        cdef vector[uint32_t]* row
        cdef _MatrixRows owner = None
        cdef PyObject** slots
        out = np.empty(n, dtype=object)
        slots = <PyObject**>cnp.PyArray_DATA(out)
        # Each row array views its row in place with the one owner as its base (no per-row registry
        # entry, buffer object or Python-level call); an empty row gives an empty float64 array.
        for i in range(n):
            row = &self.matrix[0][i]
            length = row.size()
            if length == 0:
                arr = cnp.PyArray_SimpleNew(1, &length, cnp.NPY_FLOAT64)
            else:
                if owner is None:
                    owner = _MatrixRows()
                    register_matrix_row(self.matrix, row.data())
                    owner.key = row.data()
                    self.registered = 1
                arr = cnp.PyArray_SimpleNewFromData(1, &length, cnp.NPY_UINT32, row.data())
                cnp.set_array_base(arr, owner)
            Py_INCREF(arr)
            Py_XDECREF(slots[i])
            slots[i] = <PyObject*>arr
        return out


# Builders of result arrays from native vectors: the vector's storage moves into a new wrapper
# (no per-value Python objects); numpy's view of the wrapper keeps it alive.
cdef ArrayWrapper generate_array_uint32(vector[uint32_t]& values):
    cdef ArrayWrapper w = ArrayWrapper(b"uint32_t")
    w._adopt_uint32(values)
    return w

cdef ArrayWrapper generate_array_int(vector[int]& values):
    cdef ArrayWrapper w = ArrayWrapper(b"int")
    w._adopt_int(values)
    return w

cdef ArrayWrapper generate_array_float(vector[float]& values):
    cdef ArrayWrapper w = ArrayWrapper(b"float")
    w._adopt_float(values)
    return w

cdef ArrayWrapper generate_array_double(vector[double]& values):
    cdef ArrayWrapper w = ArrayWrapper(b"double")
    w._adopt_double(values)
    return w

cdef ArrayWrapper generate_array_ll(vector[long long]& values):
    cdef ArrayWrapper w = ArrayWrapper(b"ll_uintmax_t")
    w._adopt_ll(values)
    return w

cdef object generate_uint32_numpy_array(vector[uint32_t]& values):
    # The array np.asarray would make (its base a memoryview of the wrapper, which counts as a view
    # of the storage), made directly: numpy's reading of the buffer's format costs more than a small
    # result's whole call.
    cdef ArrayWrapper w = generate_array_uint32(values)
    cdef cnp.npy_intp length = w.shape
    view = PyMemoryView_FromObject(w)
    arr = cnp.PyArray_SimpleNewFromData(1, &length, cnp.NPY_UINT32, w._data())
    cnp.set_array_base(arr, view)
    return arr
