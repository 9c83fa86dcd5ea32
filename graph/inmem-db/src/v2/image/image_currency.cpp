#include "graph/inmem-db/src/v2/image/image_currency.h"

#include <memory>

#include "graph/inmem-db/src/v2/store/graph_db_conf.h"

namespace vorn::graph::memdb::v2::image {

bool behind_storage(storage::storage_interface2& st, const storage::image_header& h, std::string& why) {
  db_inner_status_s inner;
  if (graph_db_conf::get_inner_status(inner, st) == S_OK && inner.has_non_replayable_logs) {
    why = "an import ran after it was taken";
    return true;
  }
  uint64_t seq = 0;
  if (st.get_write_sequence(seq) != S_OK) return false;
  const uint64_t held = h.write_seq_known ? h.write_seq : 0;
  if (seq <= held) return false;
  why = "storage holds writes up to " + std::to_string(seq) + ", the image " +
        (h.write_seq_known ? "up to " + std::to_string(held) : std::string("none of them (an older image format)"));
  return true;
}

STATUS_ENUM image_header_of(storage::storage_interface2& st, uint64_t version, storage::image_header& h) {
  std::unique_ptr<storage::snapshot_reader> r;
  if (STATUS_ENUM s = st.open_memory_image_reader(r, version)) return s;
  if (!r) return S_INTERNAL_SERVER_ERROR;
  h = r->header();
  r->close();
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2::image
