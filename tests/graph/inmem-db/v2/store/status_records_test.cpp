// The stored graph-information record and the import-status records.
#include <gtest/gtest.h>

#include <cstring>

#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "tests/support/packed_field.h"
#include "store_fixture.h"

namespace vorn::test::status_records_test {
namespace {

using vorn::graph::memdb::v2::db_import_status;
using vorn::graph::memdb::v2::db_inner_status_s;
using conf = vorn::graph::memdb::v2::graph_db_conf;

TEST(GraphInfoRecord, LayoutAndNameField) {
  struct name_case {
    std::string name;
    std::string read_back;
  };
  const name_case cases[] = {{"", ""},
                             {"g1", "g1"},
                             {std::string(300, 'x'), std::string(254, 'x')},
                             {std::string("ab\0cd", 5), "ab"}};
  for (const auto& c : cases) {
    graph_info_s info;
    info.is_basic = true;
    info.auto_load = true;
    info.node_slot_type = 412;
    info.edge_slot_type = 0xFFFF;
    info.record_name = c.name;
    std::vector<char> bytes(5, 'z');
    conf::serialize_graph_infos(info, bytes);
    ASSERT_EQ(bytes.size(), 264u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[262], 0);
    EXPECT_EQ(bytes[263], 0) << "the text field always ends in two NUL bytes";

    graph_info_s back;
    back.db_name = "kept";
    conf::deserialize_graph_infos(bytes, back);
    EXPECT_TRUE(back.is_basic);
    EXPECT_FALSE(back.read_only);
    EXPECT_TRUE(back.auto_load);
    EXPECT_EQ(back.node_slot_type, 412);
    EXPECT_EQ(back.edge_slot_type, 0xFFFF);
    EXPECT_EQ(back.record_name, c.read_back);
    EXPECT_EQ(back.db_name, "kept");
  }
  graph_info_s untouched;
  untouched.record_name = "same";
  for (size_t n : {263u, 265u}) {
    conf::deserialize_graph_infos(std::vector<char>(n, 1), untouched);
    EXPECT_EQ(untouched.record_name, "same");
    EXPECT_FALSE(untouched.is_basic);
  }
}

TEST(GraphInfoRecord, StorageRoundTripAndRefusals) {
  mem_storage st;
  graph_info_s info;
  info.read_only = true;
  info.node_slot_type = 24;
  info.record_name = "stored";
  graph_info_s out;
  out.record_name = "before";
  EXPECT_EQ(conf::get_graph_infos(out, st), S_NOT_FOUND);
  EXPECT_EQ(out.record_name, "before");
  ASSERT_EQ(conf::update_graph_infos(info, st), S_OK);
  EXPECT_EQ(st.node_slot_width(), 24) << "storage takes its slot widths from this record";
  ASSERT_EQ(conf::get_graph_infos(out, st), S_OK);
  EXPECT_TRUE(out.read_only);
  EXPECT_EQ(out.record_name, "stored");

  const char shorter[10] = {};
  ASSERT_EQ(st.put_record("memdb.graph.config", sizeof shorter, shorter), S_OK);
  EXPECT_EQ(conf::get_graph_infos(out, st), S_FILE_CONTENT_ERROR) << "a record of another length is refused";
  EXPECT_EQ(out.record_name, "stored");
}

TEST(ImportStatus, StartAndEnd) {
  mem_storage st;
  db_import_status rec;
  EXPECT_EQ(conf::end_import(st, S_OK, nullptr), S_GET_MEMORY_STATUS_FAILED) << "no import ran";
  EXPECT_EQ(conf::get_last_import_status(rec, st), S_NOT_FOUND);

  struct end_case {
    STATUS_ENUM status;
    int32_t code;
  };
  for (const auto c : {end_case{S_OK, 0}, end_case{S_INTERNAL_SERVER_ERROR, 500}, end_case{S_INVALID_PARAMETER, 7}}) {
    ASSERT_EQ(conf::start_import(st, false), S_OK);
    ASSERT_EQ(conf::get_last_import_status(rec, st), S_OK);
    EXPECT_EQ(rec.is_finished, 0);
    EXPECT_EQ(field(rec.code), 5004);
    EXPECT_EQ(field(rec.end_time), 0);
    const int64_t started = rec.start_time;
    db_inner_status_s inner;
    ASSERT_EQ(conf::get_inner_status(inner, st), S_OK);
    EXPECT_EQ(inner.has_non_replayable_logs, 1);
    ASSERT_EQ(conf::end_import(st, c.status, nullptr), S_OK);
    ASSERT_EQ(conf::get_last_import_status(rec, st), S_OK);
    EXPECT_EQ(rec.is_finished, 1);
    EXPECT_EQ(field(rec.code), c.code);
    EXPECT_EQ(field(rec.start_time), started);
    EXPECT_GE(field(rec.end_time), started);
  }

  // A replayable import leaves the inner status alone.
  ASSERT_EQ(conf::update_inner_status(db_inner_status_s{0}, st), S_OK);
  ASSERT_EQ(conf::start_import(st, true), S_OK);
  db_inner_status_s inner{7};
  ASSERT_EQ(conf::get_inner_status(inner, st), S_OK);
  EXPECT_EQ(inner.has_non_replayable_logs, 0);

  // The inner-status write fails: the import record is not written.
  ASSERT_EQ(conf::end_import(st, S_OK, nullptr), S_OK);
  db_import_status before;
  ASSERT_EQ(conf::get_last_import_status(before, st), S_OK);
  st.fail("put_record", S_STORAGE_ERROR);
  EXPECT_EQ(conf::start_import(st, false), S_STORAGE_ERROR);
  ASSERT_EQ(conf::get_last_import_status(rec, st), S_OK);
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

// The steps an import committed: listed in order, emptied by the next start, and named with the
// import's state in the one-line description used by logs; a running import is unfinished until
// its end is recorded.
TEST(ImportStatus, CommittedStepsAndUnfinishedImports) {
  mem_storage st;
  db_import_status rec;
  std::string steps = "stale";
  EXPECT_EQ(conf::get_import_steps(steps, st), S_NOT_FOUND);
  EXPECT_FALSE(conf::import_unfinished(st, rec));
  EXPECT_EQ(conf::describe_last_import(st), "no import recorded");

  ASSERT_EQ(conf::start_import(st, false), S_OK);
  EXPECT_TRUE(conf::import_unfinished(st, rec));
  ASSERT_EQ(conf::get_import_steps(steps, st), S_OK);
  EXPECT_EQ(steps, "");
  const std::string long_type(300, 't');  // longer than the first read's buffer
  ASSERT_EQ(conf::add_import_step(st, "nodes a: 3"), S_OK);
  ASSERT_EQ(conf::add_import_step(st, "edges " + long_type + ": 5"), S_OK);
  ASSERT_EQ(conf::get_import_steps(steps, st), S_OK);
  EXPECT_EQ(steps, "nodes a: 3\nedges " + long_type + ": 5\n");
  const std::string running = conf::describe_last_import(st);
  EXPECT_NE(running.find("never finished; committed steps: nodes a: 3; edges " + long_type + ": 5"), std::string::npos)
      << running;

  ASSERT_EQ(conf::end_import(st, S_NODE_NOT_EXIST, nullptr), S_OK);
  EXPECT_FALSE(conf::import_unfinished(st, rec));
  const std::string ended = conf::describe_last_import(st);
  EXPECT_NE(ended.find("with code 33; committed steps: nodes a: 3"), std::string::npos) << ended;

  ASSERT_EQ(conf::start_import(st, false), S_OK);
  ASSERT_EQ(conf::get_import_steps(steps, st), S_OK);
  EXPECT_EQ(steps, "") << "a new import starts with no step";
  EXPECT_NE(conf::describe_last_import(st).find("no step committed"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test::status_records_test
