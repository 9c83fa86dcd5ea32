#include "graph/config/src/config_tables.h"

#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <string>

#include "bedrock/conf.h"

namespace vorn::graph::conf {
namespace {

const std::string_view kKeyAtLoad = PROP_KEY[prop_pos::db_name];

TEST(ConfigTables, ValidDuringLoadTimeInitialisation) { EXPECT_EQ(kKeyAtLoad, "db.name"); }

// Positions are part of the interface: a sample across the whole table.
TEST(ConfigTables, KeysAtTheirPositions) {
  struct row {
    size_t pos;
    const char* key;
    const char* def;
    const char* constraint;
  };
  const row rows[] = {
      {0, "zookeeper.connect", "localhost:2181", ""},
      {1, "zookeeper.timeout", "4000", "100|60000"},
      {3, "root.init.password", "amber_kite_river", ""},
      {7, "server.type", "core", "core|learner"},
      {11, "server.address", "", ""},
      {12, "server.address.ipv4", "127.0.0.1", ""},
      {16, "network.prefix.prefer", "192.168", ""},
      {19, "network.server.ssl.key", "", ""},
      {22, "oplog.path", "/tmp/devivu/oplog", ""},
      {25, "oplog.server.port", "9091", "1024|65535"},
      {30, "oplog.pull.once.limit", "100", "100|20479"},
      {33, "replication.write.concern", "1", "-1|1"},
      {39, "replication.zookeeper.sasl.password.file", "", ""},
      {40, "cluster.initial.hosts", "1:localhost:9091", ""},
      {44, "cluster.leadership.timeout", "4000", "1000|1200000"},
      {50, "gnn.home", "/tmp/devivu/gnn", ""},
      {51, "db.memory.global.limit", "0", "0|512000"},
      {54, "db.memory.save.condition", "100:10", ""},
      {56, "db.memory.linear.exp.threshold", "100000000", "0|100000000"},
      {57, "db.memory.linear.block.size", "50000000", "0|50000000"},
      {58, "db.data.path", "/tmp/devivu/data", ""},
      {60, "db.data.import.col.sep", ",", ""},
      {61, "db.log.path", "/tmp/devivu/log", ""},
      {62, "db.log.level", "4", "1|6"},
      {63, "db.query.timeout", "600000", "0|2147483647"},
      {65, "db.name", "", ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(PROP_KEY[r.pos], r.key) << r.pos;
    EXPECT_EQ(PROP_DEFAULT_VALUE[r.pos], r.def) << r.key;
    EXPECT_EQ(PROP_VALUE_CONSTRAINT[r.pos], r.constraint) << r.key;
  }
  EXPECT_EQ(PROP_DESC[14], "blot server proxy");
  EXPECT_EQ(PROP_DESC[59], "once import maxsize limit, including import node and edge.");
  EXPECT_EQ(PROP_DESC[62], "log level, trace->debug->info->warn->error->fatal");
}

bool parse_int(std::string_view s, long long& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Invariants tying the tables together: distinct keys, every constraint in one of its three forms,
// every numeric default inside its bounds, and no constraint on a key with an empty default.
TEST(ConfigTables, TablesAreConsistent) {
  std::set<std::string_view> keys(PROP_KEY.begin(), PROP_KEY.end());
  EXPECT_EQ(keys.size(), PROP_COUNT);
  int switches = 0;
  for (size_t i = 0; i < PROP_COUNT; ++i) {
    std::string_view c = PROP_VALUE_CONSTRAINT[i], d = PROP_DEFAULT_VALUE[i];
    EXPECT_FALSE(PROP_KEY[i].empty()) << i;
    EXPECT_FALSE(PROP_DESC[i].empty()) << PROP_KEY[i];
    if (d.empty()) {
      EXPECT_TRUE(c.empty()) << PROP_KEY[i];
    }
    if (c.empty()) continue;
    size_t bar = c.find('|');
    ASSERT_NE(bar, std::string_view::npos) << PROP_KEY[i];
    long long lo, hi, v;
    if (parse_int(c.substr(0, bar), lo)) {
      ASSERT_TRUE(parse_int(c.substr(bar + 1), hi)) << PROP_KEY[i];
      EXPECT_LE(lo, hi) << PROP_KEY[i];
      ASSERT_TRUE(parse_int(d, v)) << PROP_KEY[i];
      EXPECT_TRUE(lo <= v && v <= hi) << PROP_KEY[i];
      if (c == "0|1") ++switches;
    } else {
      EXPECT_EQ(PROP_KEY[i], "server.type");
    }
  }
  EXPECT_EQ(switches, 7);  // auth, slave read, ssl, write on disk, sasl, quorum adjust, save
}

// The configuration object built from the registered tables: one property per key with the
// default and a check that accepts exactly what the constraint allows.
TEST(ConfigTables, ConfigurationObjectHoldsEveryKeyWithItsConstraint) {
  vorn_conf conf;
  conf.load_property_define();
  ASSERT_EQ(conf.get_properties().size(), PROP_COUNT);
  for (size_t i = 0; i < PROP_COUNT; ++i) {
    auto p = conf.read_property(PROP_KEY[i]);
    ASSERT_NE(p, nullptr) << PROP_KEY[i];
    EXPECT_EQ(p->getDefaultValue(), PROP_DEFAULT_VALUE[i]);
    EXPECT_EQ(p->get_value(), PROP_DEFAULT_VALUE[i]);
    EXPECT_TRUE(p->check()) << PROP_KEY[i];
  }
  struct row {
    size_t pos;
    const char* value;
    bool ok;
  };
  const row rows[] = {
      {prop_pos::oplog_pull_once_limit, "100", true},
      {prop_pos::oplog_pull_once_limit, "99", false},
      {prop_pos::db_memory_linear_exp_threshold, "100000000", true},
      {prop_pos::db_memory_linear_exp_threshold, "100000001", false},
      {prop_pos::db_memory_linear_block_size, "50000000", true},
      {prop_pos::replication_write_concern, "-1", true},
      {prop_pos::replication_write_concern, "0", true},
      {prop_pos::replication_write_concern, "-2", false},
      {prop_pos::server_type, "core", true},
      {prop_pos::server_type, "learner", true},
      {prop_pos::server_type, "leader", false},
      {prop_pos::server_type, "core|learner", false},
      {prop_pos::db_query_timeout, "2147483647", true},
      {prop_pos::db_query_timeout, "2147483648", false},
      {prop_pos::server_port, "80", false},
      {prop_pos::server_port, "90x", false},
      {prop_pos::server_port, "", false},
      {prop_pos::auth, "1", true},
      {prop_pos::auth, "2", false},
      {prop_pos::db_name, "anything at all", true},
  };
  for (const row& r : rows) {
    auto p = conf.read_property(PROP_KEY[r.pos]);
    EXPECT_EQ(p->check_value(r.value), r.ok) << PROP_KEY[r.pos] << " = '" << r.value << "'";
  }
}

}  // namespace
}  // namespace vorn::graph::conf
