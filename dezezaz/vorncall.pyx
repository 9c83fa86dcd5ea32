# distutils: language = c++
# cython: language_level=3, embedsignature=True, binding=True
# The Python view of libweave's GNN data handler: dezezaz.vorncall.
cimport cython

include "type.pxi"
include "graph_handler.pxi"
