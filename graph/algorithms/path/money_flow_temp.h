// money_flow_temp: how money leaves one node through the edges of one edge type that carry a time
// and an amount. The first hop takes the start's out-edges whose time lies in begin..end; then,
// level by level, every edge leaving a reached node no earlier than the edge that reached it and
// within window after it is followed, when its amount reaches percent of the first hop's total.
// Mode 0 returns the edges and nodes found; mode 1 also replays the found edges in time order to
// say how much each node holds at the end (every edge moves the smaller of its amount and what its
// start holds); mode 2 returns only those holdings.
//
// Times: a timestamp property compares in milliseconds with the window in milliseconds. Any other
// numeric time property holds date numbers (year * 10000 + month * 100 + day): the range ends are
// taken as milliseconds since the epoch and turned into local calendar dates, and the window is
// whole days that are added on the calendar (20240131 + 1 day = 20240201). A floating time is
// taken by its value. An edge whose time or amount cannot be read is not followed.
//
// Variant and why: each level is expanded in parallel over its frontier, every worker into its own
// buffer; the buffers are joined, sorted by (time, from, to, rel id) and made unique, which gives
// the next frontier in order without a shared ordered container. A run stops after 50 levels
// (cycles of equal times never end otherwise), with a level-1 log record.
//
// Statuses of compute: S_INVALID_PARAMETER (7) for a start beyond the node table, end before begin,
// percent outside 0..100, a time or amount property that is missing, not valid or of a type outside
// bool .. float64, or a mode other than 0, 1, 2; the edge-schema lookup's status for an unknown
// edge type; S_INTERNAL_SERVER_ERROR (63) without a graph. out_scores is appended to.
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

// A date number plus whole days on the calendar; a number that is no valid date gets plain
// addition. Saturates at the int64 range.
WEAVE_API int64_t add_days(int64_t date_number, int64_t days);

class WEAVE_API money_flow_temp {
 public:
  // Levels a run expands at most.
  static constexpr int kMaxLevel = 50;

  STATUS_ENUM compute(memdb::graph_data_interface2* graph, uint32_t start_id, int64_t begin_time, int64_t end_time,
                      int percent, int64_t window, const std::string& edge_type, const std::string& time_prop,
                      const std::string& amount_prop, int mode, std::vector<edge_id_basic>& out_edges,
                      std::vector<uint32_t>& out_nodes, std::vector<node_score<double>>& out_scores);
};

}  // namespace vorn::graph::algorithms::path
