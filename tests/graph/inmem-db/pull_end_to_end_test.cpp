// restore_graph from a devivu:// address, end to end: a fake remote on 127.0.0.1 answers the oplog
// calls and streams a graph that another catalogue created and exported; the receiving catalogue
// stores and loads it. Each refusal ends with its status and leaves nothing behind.
#include <gtest/gtest.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "tests/support/fake_remote.h"
#include "tests/support/graph_copy_kit.h"

namespace vorn::test::pull_end_to_end_test {
namespace {

namespace fs = std::filesystem;

// Graph A, created in a catalogue of its own, its memory image written and its store exported.
struct sender_side {
  catalogue_env env;
  fs::path dir;
  graph_picture picture_of_a;
  sender_side() {
    graph_schema_s s = schema_of(kSocialSchema);
    s.db_name = "A";
    EXPECT_EQ(env.dbm->create_graph(s), S_OK);
    gdi_ptr a = env.dbm->get_graph_v2("A", false);
    fill_social(a, 30, 4);
    EXPECT_EQ(a->create_snapshot(3), S_OK);
    picture_of_a = picture(a);
    dir = env.dir.root() / "export";
    EXPECT_EQ(env.dbm->export_out_to("A", dir), S_OK);
  }
};

std::function<void(int)> streaming(std::string bytes) {
  return [bytes = std::move(bytes)](int fd) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t w = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return;
      at += static_cast<size_t>(w);
    }
  };
}

std::string address(const fake_remote& r, const std::string& graph = "A") {
  return "devivu://u:s3cret_pw@127.0.0.1:" + std::to_string(r.rpc_port()) + ":" + std::to_string(r.socket_port()) +
         "/" + graph;
}

bool stored(catalogue_env& env, const std::string& name) {
  std::vector<std::string> names;
  EXPECT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// No staging, intent or temporary copy in the data directory (".holds" holds the holds of the graphs
// this process has open).
bool clean(catalogue_env& env) {
  for (const auto& de : fs::directory_iterator(env.data_dir())) {
    const std::string n = de.path().filename().string();
    if (n[0] == '.' && n != ".holds") return false;
  }
  return true;
}

TEST(PullEndToEnd, RestoresTheSentGraph) {
  sender_side a;
  catalogue_env b;
  fake_remote remote({}, streaming(copy_stream::of_dir(a.dir).bytes));
  std::vector<log::record> logs;
  STATUS_ENUM s = S_UNKNOWN;
  logs = log::capture([&] { s = b.dbm->restore_graph(address(remote), "B"); });
  ASSERT_EQ(s, S_OK);
  gdi_ptr g = b.dbm->get_graph_v2("B", false);
  ASSERT_TRUE(g);
  expect_same(picture(g), a.picture_of_a);
  EXPECT_TRUE(clean(b));
  const fake_remote_record rec = remote.record();
  EXPECT_EQ(rec.user, "u");
  EXPECT_EQ(rec.resync_graph, "A");
  for (const auto& r : logs) EXPECT_EQ(r.text.find("s3cret_pw"), std::string::npos) << r.text;
  EXPECT_EQ(b.dbm->restore_graph(address(remote), "B"), S_ALREADY_EXIST);
}

TEST(PullEndToEnd, RefusalsLeaveNothing) {
  sender_side a;
  const std::string good = copy_stream::of_dir(a.dir).bytes;
  struct row {
    const char* what;
    fake_remote_answers answers;
    std::string stream;
    STATUS_ENUM expect;
  } rows[] = {
      {"auth refused", {.auth_status = 1}, good, S_AUTHENTICATION_FAILED},
      {"no read privilege", {.privilege_status = 1}, good, S_AUTHENTICATION_FORBIDDEN},
      {"deleted remotely", {.deleted = true}, good, S_DATABASE_DOES_NOT_EXIST},
      {"the stream's deleted byte", {}, copy_stream().u8(1).bytes, S_DATABASE_DOES_NOT_EXIST},
      {"auth answered with the service's exception", {.auth_throws = true}, good, S_UNKNOWN},
      {"a file name with a parent part", {}, copy_stream::of({{"../x", "pwned"}}, "", "").bytes, S_UNKNOWN},
      {"an absolute file name", {}, copy_stream::of({{"/tmp/x", "pwned"}}, "", "").bytes, S_UNKNOWN},
      {"an empty file name", {}, copy_stream::of({{"", "pwned"}}, "", "").bytes, S_UNKNOWN},
      {"the stream breaks off", {}, good.substr(0, good.size() / 2), S_UNKNOWN},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    catalogue_env b;
    fake_remote remote(r.answers, streaming(r.stream));
    EXPECT_EQ(b.dbm->restore_graph(address(remote), "B"), r.expect);
    EXPECT_FALSE(stored(b, "B"));
    EXPECT_FALSE(b.dbm->get_graph_v2("B", true));
    EXPECT_TRUE(clean(b));
    EXPECT_FALSE(fs::exists(fs::path(b.data_dir()).parent_path() / "x"));
    const fake_remote_record rec = remote.record();
    if (r.answers.privilege_status) {
      EXPECT_EQ(rec.resync_graph, "") << "no resync without the privilege";
    }
    if (r.answers.deleted) {
      EXPECT_EQ(rec.handle_connections, 0) << "no raw connection for a deleted graph";
    }
  }
}

// A copy whose memory image was damaged on the way (its last bytes overwritten) brings its store
// whole: the graph loads from the rows, as sent, and gets a fresh image that the next load reads.
TEST(PullEndToEnd, AnImageDamagedOnTheWayLoadsFromTheRows) {
  sender_side a;
  copy_stream damaged = copy_stream::of_dir(a.dir);
  damaged.bytes.resize(damaged.at.at("end") - 64);
  damaged.bytes += std::string(64, '\x5a');
  catalogue_env b;
  fake_remote remote({}, streaming(damaged.bytes));
  ASSERT_EQ(b.dbm->restore_graph(address(remote), "B"), S_OK);
  // Rows come back in key order: each edge list is compared as a set.
  const uint32_t width = b.dbm->get_graph_v2("B", false)->get_all_node_i()->width();
  const graph_picture sent = a.picture_of_a.unordered(width);
  expect_same(picture(b.dbm->get_graph_v2("B", false)).unordered(width), sent);
  EXPECT_TRUE(clean(b));
  ASSERT_EQ(b.dbm->close_graph("B", true), S_OK);
  STATUS_ENUM s = S_UNKNOWN;
  for (const auto& r : log::capture([&] { s = b.dbm->load_graph("B", true, false); }))
    EXPECT_EQ(r.text.find("rebuilding the tables from the storage rows"), std::string::npos) << r.text;
  ASSERT_EQ(s, S_OK);
  expect_same(picture(b.dbm->get_graph_v2("B", false)).unordered(width), sent);
}

TEST(PullEndToEnd, NoListenerThrowsOne) {
  catalogue_env b;
  int rpc = 0, dead = 0;
  {
    fake_remote gone;
    dead = gone.socket_port();
  }
  fake_remote remote;
  rpc = remote.rpc_port();
  const std::string url = "devivu://127.0.0.1:" + std::to_string(rpc) + ":" + std::to_string(dead) + "/A";
  EXPECT_EQ(thrown_status([&] { return b.dbm->restore_graph(url, "B"); }), S_UNKNOWN);
  EXPECT_FALSE(stored(b, "B"));
  EXPECT_TRUE(clean(b));
}

}  // namespace
}  // namespace vorn::test::pull_end_to_end_test
