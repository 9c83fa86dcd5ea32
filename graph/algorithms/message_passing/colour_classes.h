// colour_classes: a proper colouring of the graph's adjacency table for the colour-batched label
// propagation (mini_batch_node.h), grouped into classes of node ids. Two nodes joined by an edge, in
// either direction, never share a class; self-loops are ignored.
//
// Variant and why: speculative parallel first-fit with conflict repair, made deterministic. Node 0
// takes colour 0; every other id starts uncoloured. A pass colours the ids still in need: the ids
// are cut into fixed blocks (kColourBlock ids each), each block is one task that gives its members,
// in ascending id order, the smallest colour below the palette size that no neighbour holds, seeing
// its own block's colours as they are and the other blocks' colours as they were when the pass
// began. Two neighbours coloured in one pass by different blocks may so pick the same colour: the
// larger of every such pair goes back in need, uncoloured. A node that finds no free colour stays
// uncoloured and the palette (16 at the start) doubles, logged (level 0, module 2) as "Graph colors
// were used up, expand the color options, new colors' number: " and the new size. Each pass logs
// "Re-coloring, need_color size is: " and the number of ids the next pass colours. The smallest id
// in need is never sent back, so every pass colours at least one id, and the palette only grows until
// it exceeds the largest degree. The outcome depends on the ids and the block size only, never on
// the number of workers or the scheduling; the finished colouring is checked proper.
//
// colour_classes_serial is the verifier: the passes above, one id after another, each pass reading
// whole rows. colour_classes gives the same classes and log lines, but reads an id's row whole only
// in the first pass (which checks each block for conflicts as soon as it is coloured) and when the
// id first goes back in need; from then on it keeps the colours of its settled neighbours as bits
// and its pending neighbours as a list, reads only the list's own block and smaller ids of other
// blocks, and when it settles pushes its colour to the ids of its list still in need. The repair
// passes so cost what is left to colour, not the rows of the hubs in it. Small passes run on the
// calling thread.
//
// classes[c] lists the ids of colour c in ascending order; classes are numbered from 0 without
// gaps. An empty table gives no class; one node id gives the class {0} without any pass.
//
// graph_colour_classes gives the classes of a graph's own adjacency table and keeps them with the
// graph (graph/inmem-db/src/v2/kernels/topology_cache.h): the colouring is a function of the rows
// alone and costs about a whole label propagation run, so a later run on the same rows reuses it,
// as kernels reuse the compact view. A reuse logs the lines the colouring logged, in order, so it
// reads exactly like the colouring. What is kept goes with any write to the graph, a restore, a
// hand-out of the raw tables, and any rebuild, attach or detach of the adjacency table; the next
// run colours afresh. It lives in one block counted by the allocation tracker, freed when it goes
// and with the graph; when the tracker refuses the block, nothing is kept (the run is the same).
//
// Throws vorn_exception S_INTERNAL_SERVER_ERROR (63) should the finished colouring not be proper.
// Thread-safety: colour_classes reads rows only. graph_colour_classes is a read of the graph: any
// number of runs may call it at once while no write runs; each either gets the kept classes (never
// half-built ones) or colours on its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "bedrock/records/visibility.h"

#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::message_passing {

constexpr uint32_t kColourBlock = 1024;

// lines, when given, receives the texts logged, in order.
WEAVE_API void colour_classes(const adj_rows& rows, std::vector<std::vector<uint32_t>>& classes,
                              std::vector<std::string>* lines = nullptr);

// The classes of `rows`, graph's plain adjacency table (graph_access::adjacency_rows), from the
// graph's kept colouring when the table has not changed since it was made, else coloured and kept.
// A null graph or one that keeps nothing (another implementation of the interface) colours every time.
WEAVE_API void graph_colour_classes(memdb::graph_data_interface2* graph, const adj_rows& rows,
                                    std::vector<std::vector<uint32_t>>& classes);

// How many colourings colour_classes has computed in this process (reuses not counted).
WEAVE_API uint64_t colourings_computed() noexcept;

// The same classes, serial, each pass over whole rows. lines, when given, receives the texts
// colour_classes logs, in order.
WEAVE_API std::vector<std::vector<uint32_t>> colour_classes_serial(const adj_rows& rows,
                                                                   std::vector<std::string>* lines = nullptr);

// Whether no two ids of one class are neighbours (self-loops ignored) and every row id is in
// exactly one class: the check of the tests and the benchmark. The adjacency table holds every edge
// in the rows of both its ends, so each pair is checked from its smaller end only.
WEAVE_API bool is_proper_colouring(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes);

}  // namespace vorn::graph::algorithms::message_passing
