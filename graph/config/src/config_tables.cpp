#include "graph/config/src/config_tables.h"

#include <string>
#include <vector>

#include "bedrock/conf.h"

namespace vorn::graph::conf {
namespace {

struct key_row {
  std::string_view key, default_value, constraint, desc;
};

// One row per key, in position order. The defaults of keys 0, 12 and 40 name the local host and
// the IPv4 loopback address with the spellings of LOCAL_HOST_NAME and LOOPBACK_IPV4.
constexpr key_row kRows[PROP_COUNT] = {
    {"zookeeper.connect", "localhost:2181", "", "zookeeper connection string"},
    {"zookeeper.timeout", "4000", "100|60000", "zookeeper.timeout"},
    {"auth", "0", "0|1", "indicates whether the server needs auth"},
    {"root.init.password", "amber_kite_river", "", "initial root user password, length [8,32]"},
    {"slave.read.ok", "0", "0|1", "indicates whether the slave node can be read"},
    {"server.id", "1", "1|1024", "server.id"},
    {"server.election.port", "9093", "1024|65535", "server.election.port"},
    {"server.type", "core", "core|learner", "server.type"},
    {"server.port", "9090", "1024|65535", "server port"},
    {"http.server.port", "9898", "1024|65535", "http server port"},
    {"bolt.server.port", "7687", "1024|65535", "bolt server port"},
    {"server.address", "", "", "server address, can be domain network name"},
    {"server.address.ipv4", "127.0.0.1", "", "server ip address"},
    {"server.advertised.endpoint", "", "", "rpc server proxy"},
    {"bolt.advertised.endpoint", "", "", "blot server proxy"},
    {"network.connection.limit", "1000", "1|100000", "network.connection.limit"},
    {"network.prefix.prefer", "192.168", "", "network prefix prefer"},
    {"network.ssl.open", "0", "0|1", "whether network connections use ssl"},
    {"network.server.ssl.cert", "", "", "network ssl certificate"},
    {"network.server.ssl.key", "", "", "network ssl private key"},
    {"network.server.ssl.ciphers", "", "", "network ssl ciphers"},
    {"network.server.ssl.trust.cert", "", "", "network ssl trust certificates"},
    {"oplog.path", "/tmp/devivu/oplog", "", "the oplog location the graph server"},
    {"oplog.file.number", "4", "1|1024", "oplog file numbers"},
    {"oplog.file.logs", "16384", "8192|65536", "oplog one file logs"},
    {"oplog.server.port", "9091", "1024|65535", "oplog rpc server listening port"},
    {"oplog.server.timeout", "60", "1|7200", "oplog rpc network timeout"},
    {"oplog.socket.port", "9092", "1024|65535", "oplog socket listening port"},
    {"oplog.socket.timeout", "300", "1|7200", "oplog socket send and receive timeout"},
    {"oplog.pull.interval", "100", "1|86400", "the interval of pulling log from master server"},
    {"oplog.pull.once.limit", "100", "100|20479", "once pull data size limit, unit: KB"},
    {"oplog.queue.size", "10000", "1000|100000", "the length of replay oplog queue in memory"},
    {"oplog.clear.interval", "1000", "1|86400",
     "the interval of clear out-date log by master server"},
    {"replication.write.concern", "1", "-1|1", "replication write concern"},
    {"replication.write.on.disk", "0", "0|1", "replication write oplog on disk"},
    {"replication.write.wait.timeout", "600", "1|86400",
     "replication write oplog wait timeout, seconds"},
    {"replication.lag.max.ops", "100", "1|86400", "replication lag max ops"},
    {"replication.zookeeper.sasl.open", "0", "0|1", "zookeeper sasl open"},
    {"replication.zookeeper.sasl.user", "admin", "", "zookeeper sasl user"},
    {"replication.zookeeper.sasl.password.file", "", "", "zookeeper sasl password file path"},
    {"cluster.initial.hosts", "1:localhost:9091", "",
     "initial cluster members as id:host:oplog port, separated by commas"},
    {"cluster.heartbeat.interval", "200", "100|600000", "heartbeat interval, unit: MS"},
    {"cluster.election.timeout.lower.bound", "400", "200|600000",
     "election timeout lower bound, unit: MS"},
    {"cluster.election.timeout.upper.bound", "800", "400|600000",
     "election timeout upper bound, unit: MS"},
    {"cluster.leadership.timeout", "4000", "1000|1200000", "cluster leadership timeout, unit: MS"},
    {"cluster.commit.quorum.size", "0", "0|1024", "commit quorum size, 0: majority of the cluster"},
    {"cluster.election.quorum.size", "0", "0|1024",
     "election quorum size, 0: majority of the cluster"},
    {"cluster.small.auto.adjust.quorum", "1", "0|1",
     "auto adjust quorum size for small cluster with 2 nodes"},
    {"cluster.client.req.timeout", "3600", "1|36000",
     "cluster client requests timeout, unit: seconds"},
    {"cluster.replication.factor", "1", "1|1024", "cluster replication factor"},
    {"gnn.home", "/tmp/devivu/gnn", "", "the gnn home directory"},
    {"db.memory.global.limit", "0", "0|512000", "global memory usage limit, unit: MB"},
    {"db.memory.algorithm.limit", "0", "0|512000", "algorithm memory usage limit, unit: MB"},
    {"db.memory.save", "1", "0|1", "start auto save memory images"},
    {"db.memory.save.condition", "100:10", "", "the condition of save a snapshot"},
    {"db.memory.save.interval", "600", "0|86400", "the interval of save a snapshot"},
    {"db.memory.linear.exp.threshold", "100000000", "0|100000000", "linear exp threshold"},
    {"db.memory.linear.block.size", "50000000", "0|50000000", "linear block size"},
    {"db.data.path", "/tmp/devivu/data", "", "the storage location the graph data"},
    {"db.data.import.maxsize", "1024", "1|20479",
     "once import maxsize limit, including import node and edge."},
    {"db.data.import.col.sep", ",", "", "the column separator of metadata."},
    {"db.log.path", "/tmp/devivu/log", "", "the log location the graph server"},
    {"db.log.level", "4", "1|6", "log level, trace->debug->info->warn->error->fatal"},
    {"db.query.timeout", "600000", "0|2147483647", "query timeout, unit: MS"},
    {"db.vxe.path", "/tmp/devivu/vxe", "", "the vxe location the graph server"},
    {"db.name", "", "", "the database name for graph server"},
};

template <std::string_view key_row::*Field>
constexpr std::array<std::string_view, PROP_COUNT> column() {
  std::array<std::string_view, PROP_COUNT> out{};
  for (std::size_t i = 0; i < PROP_COUNT; ++i) out[i] = kRows[i].*Field;
  return out;
}

std::vector<std::string> to_strings(const std::array<std::string_view, PROP_COUNT>& col) {
  return std::vector<std::string>(col.begin(), col.end());
}

}  // namespace

constinit const std::array<std::string_view, PROP_COUNT> PROP_KEY = column<&key_row::key>();
constinit const std::array<std::string_view, PROP_COUNT> PROP_DEFAULT_VALUE =
    column<&key_row::default_value>();
constinit const std::array<std::string_view, PROP_COUNT> PROP_VALUE_CONSTRAINT =
    column<&key_row::constraint>();
constinit const std::array<std::string_view, PROP_COUNT> PROP_DESC = column<&key_row::desc>();

void register_property_tables() {
  vorn_conf::register_property_table(to_strings(PROP_KEY), to_strings(PROP_DEFAULT_VALUE),
                                     to_strings(PROP_VALUE_CONSTRAINT), to_strings(PROP_DESC));
}

namespace {
// Load-time registration: the constant tables above are already valid when this runs.
[[maybe_unused]] const bool registered_at_load = (register_property_tables(), true);
}  // namespace

}  // namespace vorn::graph::conf
