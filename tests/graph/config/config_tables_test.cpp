#include "graph/config/src/config_tables.h"

#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <string>

#include "bedrock/conf.h"

namespace vorn::graph::conf::config_tables_test {
namespace {

const std::string_view kKeyAtLoad = PROP_KEY[prop_pos::db_name];

TEST(ConfigTables, ValidDuringLoadTimeInitialisation) { EXPECT_EQ(kKeyAtLoad, "db.name"); }

// Positions are part of the interface: every key at its position, with its default, constraint
// and description (nullptr: a description of our own, checked only for being there).
TEST(ConfigTables, EveryKeyAtItsPosition) {
  struct row {
    size_t pos;
    const char* key;
    const char* def;
    const char* constraint;
    const char* desc;
  };
  const row rows[] = {
      {0, "zookeeper.connect", "localhost:2181", "", "zookeeper connection string"},
      {1, "zookeeper.timeout", "4000", "100|60000", "zookeeper.timeout"},
      {2, "auth", "0", "0|1", "indicates whether the server needs auth"},
      {3, "root.init.password", "amber_kite_river", "",
       "initial root user password, length [8,32]"},
      {4, "slave.read.ok", "0", "0|1", "indicates whether the slave node can be read"},
      {5, "server.id", "1", "1|1024", "server.id"},
      {6, "server.election.port", "9093", "1024|65535", "server.election.port"},
      {7, "server.type", "core", "core|learner", "server.type"},
      {8, "server.port", "9090", "1024|65535", "server port"},
      {9, "http.server.port", "9898", "1024|65535", "http server port"},
      {10, "bolt.server.port", "7687", "1024|65535", "bolt server port"},
      {11, "server.address", "", "", "server address, can be domain network name"},
      {12, "server.address.ipv4", "127.0.0.1", "", "server ip address"},
      {13, "server.advertised.endpoint", "", "", "rpc server proxy"},
      {14, "bolt.advertised.endpoint", "", "", "blot server proxy"},
      {15, "network.connection.limit", "1000", "1|100000", "network.connection.limit"},
      {16, "network.prefix.prefer", "192.168", "", "network prefix prefer"},
      {17, "network.ssl.open", "0", "0|1", nullptr},
      {18, "network.server.ssl.cert", "", "", "network ssl certificate"},
      {19, "network.server.ssl.key", "", "", "network ssl private key"},
      {20, "network.server.ssl.ciphers", "", "", "network ssl ciphers"},
      {21, "network.server.ssl.trust.cert", "", "", "network ssl trust certificates"},
      {22, "oplog.path", "/tmp/devivu/oplog", "", nullptr},
      {23, "oplog.file.number", "4", "1|1024", "oplog file numbers"},
      {24, "oplog.file.logs", "16384", "8192|65536", "oplog one file logs"},
      {25, "oplog.server.port", "9091", "1024|65535", "oplog rpc server listening port"},
      {26, "oplog.server.timeout", "60", "1|7200", "oplog rpc network timeout"},
      {27, "oplog.socket.port", "9092", "1024|65535", "oplog socket listening port"},
      {28, "oplog.socket.timeout", "300", "1|7200", "oplog socket send and receive timeout"},
      {29, "oplog.pull.interval", "100", "1|86400",
       "the interval of pulling log from master server"},
      {30, "oplog.pull.once.limit", "100", "100|20479", "once pull data size limit, unit: KB"},
      {31, "oplog.queue.size", "10000", "1000|100000",
       "the length of replay oplog queue in memory"},
      {32, "oplog.clear.interval", "1000", "1|86400",
       "the interval of clear out-date log by master server"},
      {33, "replication.write.concern", "1", "-1|1", "replication write concern"},
      {34, "replication.write.on.disk", "0", "0|1", "replication write oplog on disk"},
      {35, "replication.write.wait.timeout", "600", "1|86400",
       "replication write oplog wait timeout, seconds"},
      {36, "replication.lag.max.ops", "100", "1|86400", "replication lag max ops"},
      {37, "replication.zookeeper.sasl.open", "0", "0|1", "zookeeper sasl open"},
      {38, "replication.zookeeper.sasl.user", "admin", "", "zookeeper sasl user"},
      {39, "replication.zookeeper.sasl.password.file", "", "", "zookeeper sasl password file path"},
      {40, "cluster.initial.hosts", "1:localhost:9091", "", nullptr},
      {41, "cluster.heartbeat.interval", "200", "100|600000", "heartbeat interval, unit: MS"},
      {42, "cluster.election.timeout.lower.bound", "400", "200|600000",
       "election timeout lower bound, unit: MS"},
      {43, "cluster.election.timeout.upper.bound", "800", "400|600000",
       "election timeout upper bound, unit: MS"},
      {44, "cluster.leadership.timeout", "4000", "1000|1200000",
       "cluster leadership timeout, unit: MS"},
      {45, "cluster.commit.quorum.size", "0", "0|1024", nullptr},
      {46, "cluster.election.quorum.size", "0", "0|1024", nullptr},
      {47, "cluster.small.auto.adjust.quorum", "1", "0|1",
       "auto adjust quorum size for small cluster with 2 nodes"},
      {48, "cluster.client.req.timeout", "3600", "1|36000",
       "cluster client requests timeout, unit: seconds"},
      {49, "cluster.replication.factor", "1", "1|1024", "cluster replication factor"},
      {50, "gnn.home", "/tmp/devivu/gnn", "", "the gnn home directory"},
      {51, "db.memory.global.limit", "0", "0|512000", "global memory usage limit, unit: MB"},
      {52, "db.memory.algorithm.limit", "0", "0|512000", "algorithm memory usage limit, unit: MB"},
      {53, "db.memory.save", "1", "0|1", "start auto save memory images"},
      {54, "db.memory.save.condition", "100:10", "", "the condition of save a snapshot"},
      {55, "db.memory.save.interval", "600", "0|86400", "the interval of save a snapshot"},
      {56, "db.memory.linear.exp.threshold", "100000000", "0|100000000", "linear exp threshold"},
      {57, "db.memory.linear.block.size", "50000000", "0|50000000", "linear block size"},
      {58, "db.data.path", "/tmp/devivu/data", "", "the storage location the graph data"},
      {59, "db.data.import.maxsize", "1024", "1|20479",
       "once import maxsize limit, including import node and edge."},
      {60, "db.data.import.col.sep", ",", "", "the column separator of metadata."},
      {61, "db.log.path", "/tmp/devivu/log", "", "the log location the graph server"},
      {62, "db.log.level", "4", "1|6", "log level, trace->debug->info->warn->error->fatal"},
      {63, "db.query.timeout", "600000", "0|2147483647", nullptr},
      {64, "db.vxe.path", "/tmp/devivu/vxe", "", "the vxe location the graph server"},
      {65, "db.name", "", "", "the database name for graph server"},
  };
  ASSERT_EQ(std::size(rows), PROP_COUNT);
  for (size_t i = 0; i < PROP_COUNT; ++i) {
    const row& r = rows[i];
    ASSERT_EQ(r.pos, i);
    EXPECT_EQ(PROP_KEY[i], r.key) << i;
    EXPECT_EQ(PROP_DEFAULT_VALUE[i], r.def) << r.key;
    EXPECT_EQ(PROP_VALUE_CONSTRAINT[i], r.constraint) << r.key;
    if (r.desc) {
      EXPECT_EQ(PROP_DESC[i], r.desc) << r.key;
    }
  }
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
}  // namespace vorn::graph::conf::config_tables_test
