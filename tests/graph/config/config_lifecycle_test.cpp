#include "graph/config/src/config_lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/config/src/config_tables.h"

namespace vorn::graph::conf::config_lifecycle_test {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test with a configuration file whose paths all point inside it.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VORN_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(base ? base : "/tmp") / (std::string("lifecycle_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    db_log::shutdown();
    mem_tracker::set_limits(0, 0);
  }

  std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  // The base file: working paths inside the test directory, a fixed address, and every record
  // written to the log file. `extra` lines come last, so they win.
  std::string write_config(const std::string& extra) const {
    std::ostringstream text;
    text << "db.data.path = " << path("data") << "\n"
         << "oplog.path = " << path("oplog") << "\n"
         << "db.log.path = " << path("log") << "\n"
         << "gnn.home = " << path("gnn") << "\n"
         << "db.log.level = 1\n"
         << "server.address = 127.0.0.1\n"
         << extra << "\n";
    std::string file = path("vorn.conf");
    std::ofstream(file) << text.str();
    return file;
  }

  struct outcome {
    std::shared_ptr<vorn_conf> conf;
    std::vector<log::record> records;
    // Texts of the configuration findings (level 3).
    std::vector<std::string> findings() const {
      std::vector<std::string> out;
      for (const auto& r : records)
        if (r.level == 3) out.push_back(r.text);
      return out;
    }
  };

  outcome run(const std::string& extra, config::db_config_s cmd = {}) {
    cmd.config = write_config(extra);
    config_lifecycle lc(cmd);
    outcome o;
    o.records = log::capture([&] { lc.init(); });
    o.conf = lc.get_vorn_conf_ptr();
    return o;
  }

  std::string log_file_text() const {
    std::ifstream in(path("log") + "/vorn.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

std::string value_of(const vorn_conf& conf, std::size_t pos) {
  return conf.read_property_as<std::string>(PROP_KEY[pos]);
}

TEST_F(LifecycleTest, EndToEndMakesDirectoriesStartsLoggingAndRedactsSecrets) {
  const std::string secret = "Zq7_custom_secret_value";
  outcome o = run("root.init.password = " + secret + "\nserver.port = 80\ndb.name = 'graph one'");

  for (const char* d : {"data", "oplog", "log", "gnn"}) EXPECT_TRUE(fs::is_directory(path(d))) << d;
  EXPECT_EQ(db_log::current_file(), path("log") + "/vorn.log");

  const vorn_conf& c = *o.conf;
  EXPECT_EQ(value_of(c, prop_pos::root_init_password), secret);
  EXPECT_EQ(value_of(c, prop_pos::db_name), "graph one");  // the whole value, not its first word
  EXPECT_EQ(value_of(c, prop_pos::server_port), "80");    // kept after the failed check
  EXPECT_EQ(value_of(c, prop_pos::server_address_ipv4), "127.0.0.1");
  EXPECT_EQ(value_of(c, prop_pos::zookeeper_timeout), "4000");  // absent: default

  std::string log = log_file_text();
  EXPECT_NE(log.find("config lifecycle init, read config: "), std::string::npos);
  EXPECT_NE(log.find("root.init.password=******"), std::string::npos);
  // Findings made before logging started reach the file too.
  EXPECT_NE(log.find("server.port :属性设置不合法!"), std::string::npos);
  EXPECT_EQ(log.find(secret), std::string::npos) << "the password reached the log file";
  for (const auto& r : o.records) EXPECT_EQ(r.text.find(secret), std::string::npos) << r.text;

  const log::record& last = o.records.back();
  EXPECT_EQ(last.level, 0);
  EXPECT_EQ(last.module, 0);
  EXPECT_EQ(last.file, "graph/config/src/config_lifecycle");
}

TEST_F(LifecycleTest, BuiltInPasswordIsNeverLogged) {
  outcome o = run("");
  EXPECT_EQ(value_of(*o.conf, prop_pos::root_init_password), PROP_DEFAULT_VALUE[3]);
  std::string log = log_file_text();
  EXPECT_NE(log.find("root.init.password=******"), std::string::npos);
  EXPECT_EQ(log.find(PROP_DEFAULT_VALUE[3]), std::string::npos);
  EXPECT_TRUE(o.findings().empty()) << o.findings().front();
}

struct finding_case {
  const char* name;
  std::string extra;                   // configuration lines
  std::vector<std::string> expected;   // findings, in order
  const char* servertype = "";
};

// Each configuration against exactly the findings it must produce.
TEST_F(LifecycleTest, FindingsAreReportedAndInitGoesOn) {
  const std::string missing = path("no-such-file");
  for (const char* f : {"cert.pem", "key.pem", "trust.pem"}) std::ofstream(path(f)) << "x";
  const std::string ssl_files = "network.server.ssl.cert = " + path("cert.pem") +
                                "\nnetwork.server.ssl.key = " + path("key.pem") +
                                "\nnetwork.server.ssl.trust.cert = " + path("trust.pem");
  const finding_case cases[] = {
      {"letters for a number", "server.port = abc", {"server.port :属性设置不合法!"}},
      {"word constraint", "server.type = leader", {"server.type :属性设置不合法!"}},
      {"empty value takes the default", "server.port =", {}},
      {"save condition of one part", "db.memory.save.condition = 100",
       {"db.memory.save.condition is invalid!"}},
      {"save condition above 65535", "db.memory.save.condition = 70000:1",
       {"db.memory.save.condition is invalid!"}},
      {"save condition below -1", "db.memory.save.condition = -2:1",
       {"db.memory.save.condition is invalid!"}},
      {"save condition of letters", "db.memory.save.condition = a:b",
       {"db.memory.save.condition is invalid!"}},
      {"save condition beyond 32 bits", "db.memory.save.condition = 1:99999999999",
       {"db.memory.save.condition is invalid!"}},
      {"save condition at its bounds", "db.memory.save.condition = -1:65535", {}},
      {"save condition not checked when saving is off",
       "db.memory.save = 0\ndb.memory.save.condition = junk", {}},
      {"condition and interval both zero",
       "db.memory.save.condition = 0\ndb.memory.save.interval = 0",
       {"db.memory.save.condition and db.memory.save.interval can't both be zero!"}},
      {"algorithm limit above no limit", "db.memory.algorithm.limit = 100",
       {"db.memory.algorithm.limit must less than db.memory.global.limit!"}},
      {"algorithm limit below the global one",
       "db.memory.global.limit = 300\ndb.memory.algorithm.limit = 100", {}},
      {"write concern 0", "replication.write.concern = 0",
       {"replication.write.concern value 0 is reserved and not supported now."}},
      {"sasl password file missing",
       "replication.zookeeper.sasl.open = 1\nreplication.zookeeper.sasl.password.file = " + missing,
       {"replication.zookeeper.sasl.password.file must exists on local machine when zk sasl open."}},
      {"ssl files missing", "network.ssl.open = 1",
       {"network.server.ssl.cert or network.server.ssl.key or network.server.ssl.trust.cert: "
        "属性设置不合法!"}},
      {"ssl files present", "network.ssl.open = 1\n" + ssl_files, {}},
      {"one ssl file missing",
       "network.ssl.open = 1\n" + ssl_files + "\nnetwork.server.ssl.key = " + missing,
       {"network.server.ssl.cert or network.server.ssl.key or network.server.ssl.trust.cert: "
        "属性设置不合法!"}},
      {"short password", "root.init.password = short", {"root.init.password invalid."}},
      {"password with a blank", "root.init.password = has a blank inside",
       {"root.init.password invalid."}},
      {"unresolvable address", "server.address = host..invalid",
       {"props server.address config error! The domain name cannot be resolved.host..invalid"}},
      // Cluster checks run only for a replicated server.
      {"cluster checks off for other server types", "cluster.initial.hosts = junk", {}, "core"},
      {"cluster defaults are consistent", "", {}, "replicaset"},
      {"own id twice", "cluster.initial.hosts = 1:127.0.0.1:9091,1:127.0.0.1:9091\n"
                       "cluster.replication.factor = 2",
       {"props cluster.initial.hosts config error! server id is duplicated"}, "REPLICASET"},
      {"oplog port differs", "cluster.initial.hosts = 1:127.0.0.1:9999",
       {"props cluster.initial.hosts config error! Not match with props oplog.server.port"},
       "ReplicaSet"},
      {"own host differs", "cluster.initial.hosts = 1:10.9.9.9:9091",
       {"props cluster.initial.hosts config error! Not match with props server.address at current "
        "node."},
       "REPLICASET"},
      {"own host unresolvable", "cluster.initial.hosts = 1:host..invalid:9091",
       {"props cluster.initial.hosts config error! The domain name cannot be resolved.",
        "props cluster.initial.hosts config error! Not match with props server.address at current "
        "node."},
       "REPLICASET"},
      {"entry of two fields", "cluster.initial.hosts = 1:127.0.0.1",
       {"props cluster.initial.hosts config error! invalid value"}, "REPLICASET"},
      {"other servers are not examined", "cluster.initial.hosts = 1:localhost:9091,2:nowhere:1\n"
                                         "cluster.replication.factor = 2",
       {}, "REPLICASET"},
      {"more entries than the replication factor",
       "cluster.initial.hosts = 1:localhost:9091,2:other:9091",
       {"props cluster.replication.factor should equal than the number of machines determined by "
        "cluster.initial.hosts"},
       "REPLICASET"},
      {"query time-out above the request time-out", "db.query.timeout = 4000000",
       {"props cluster.client.req.timeout must greater than db.query.timeout!"}, "REPLICASET"},
      {"quorum above the replication factor", "cluster.commit.quorum.size = 2",
       {"props cluster.commit.quorum.size and cluster.election.quorum.size should not greater than "
        "the number of graph replication determined by cluster.replication.factor"},
       "REPLICASET"},
      {"heartbeat against the election bounds", "cluster.heartbeat.interval = 1500",
       {"props cluster.election.timeout.lower.bound should be a multiple of the value of "
        "cluster.heartbeat.interval",
        "props cluster.leadership.timeout must greater 3x, cluster.heartbeat.interval"},
       "REPLICASET"},
      {"upper bound below lower bound",
       "cluster.election.timeout.upper.bound = 500\ncluster.election.timeout.lower.bound = 600",
       {"props cluster.election.timeout.upper.bound should greater than "
        "cluster.election.timeout.lower.bound"},
       "REPLICASET"},
      {"request time-out against the heartbeat",
       "cluster.client.req.timeout = 1\ncluster.heartbeat.interval = 100\n"
       "cluster.election.timeout.lower.bound = 400\ndb.query.timeout = 1000",
       {"props cluster.client.req.timeout must greater 20x, cluster.heartbeat.interval"},
       "REPLICASET"},
  };
  for (const finding_case& c : cases) {
    config::db_config_s cmd;
    cmd.servertype = c.servertype;
    outcome o = run(c.extra, cmd);
    EXPECT_EQ(o.findings(), c.expected) << c.name;
    for (const auto& r : o.records) {
      if (r.level != 3) continue;
      bool cluster = r.text.rfind("props ", 0) == 0;
      EXPECT_EQ(r.module, cluster ? 13 : 0) << c.name << ": " << r.text;
      EXPECT_EQ(r.file, "graph/config/src/config_lifecycle") << c.name;
    }
    db_log::shutdown();
  }
}

TEST_F(LifecycleTest, ValuesAfterInit) {
  {
    outcome o = run("server.port = abc");
    EXPECT_EQ(o.conf->read_property_as<int>(PROP_KEY[prop_pos::server_port]), 0);
  }
  {
    outcome o = run("server.address = host..invalid");
    EXPECT_EQ(value_of(*o.conf, prop_pos::server_address), "host..invalid");
    EXPECT_EQ(value_of(*o.conf, prop_pos::server_address_ipv4), "");
  }
  {
    outcome o = run("db.memory.algorithm.limit = 100");
    EXPECT_EQ(mem_tracker::global_limit(), 0);
    EXPECT_EQ(mem_tracker::algorithm_limit(), 100);
  }
  {
    outcome o = run("db.memory.global.limit = 300");
    EXPECT_EQ(mem_tracker::global_limit(), 300);
  }
  {
    // No address configured: the first interface address with the preferred prefix (the loopback
    // interface is always listed).
    outcome o = run("server.address =\nnetwork.prefix.prefer = 127.0");
    EXPECT_EQ(value_of(*o.conf, prop_pos::server_address), "127.0.0.1");
    EXPECT_EQ(value_of(*o.conf, prop_pos::server_address_ipv4), "127.0.0.1");
    EXPECT_TRUE(o.findings().empty()) << o.findings().front();
  }
  {
    // A host name is resolved for the IPv4 key and kept as written in the address key.
    outcome o = run("server.address = localhost");
    EXPECT_EQ(value_of(*o.conf, prop_pos::server_address), "localhost");
    EXPECT_EQ(value_of(*o.conf, prop_pos::server_address_ipv4), "127.0.0.1");
  }
  {
    outcome o = run("cluster.initial.hosts = 1:localhost:9091, 2:127.0.0.1:9092\n"
                    "cluster.replication.factor = 2",
                    [] {
                      config::db_config_s c;
                      c.servertype = "replicaset";
                      return c;
                    }());
    // Both spellings of the local host become the resolved address; the whole list is kept.
    EXPECT_EQ(value_of(*o.conf, prop_pos::cluster_initial_hosts),
              "1:127.0.0.1:9091, 2:127.0.0.1:9092");
    EXPECT_TRUE(o.findings().empty()) << o.findings().front();
  }
}

TEST_F(LifecycleTest, CommandLineOverrides) {
  config::db_config_s cmd;
  cmd.addr = "10.1.2.3";
  cmd.port = "1";  // not validated
  cmd.datapath = path("cmd data");
  cmd.logpath = path("cmd-log");
  cmd.oplogpath = path("cmd-oplog");
  outcome o = run("", cmd);
  const vorn_conf& c = *o.conf;
  EXPECT_EQ(value_of(c, prop_pos::server_address), "10.1.2.3");
  EXPECT_EQ(value_of(c, prop_pos::server_address_ipv4), "10.1.2.3");
  EXPECT_EQ(value_of(c, prop_pos::server_port), "1");
  EXPECT_EQ(value_of(c, prop_pos::db_data_path), path("cmd data"));
  EXPECT_TRUE(fs::is_directory(path("cmd data")));
  EXPECT_TRUE(fs::is_directory(path("cmd-oplog")));
  EXPECT_EQ(db_log::current_file(), path("cmd-log") + "/vorn.log");
  EXPECT_TRUE(o.findings().empty()) << o.findings().front();
}

TEST_F(LifecycleTest, DirectoryThatCannotBeMadeStopsTheLaterOnes) {
  std::ofstream(path("blocker")) << "a file";
  outcome o = run("gnn.home = " + path("blocker") + "/gnn");
  ASSERT_EQ(o.findings().size(), 1u);
  EXPECT_EQ(o.findings()[0].rfind(
                "no exist and can't be created, please check all paths in config file. error: ", 0),
            0u);
  for (const char* d : {"data", "oplog", "log"}) EXPECT_TRUE(fs::is_directory(path(d))) << d;

  // The first directory failing leaves the ones after it alone.
  db_log::shutdown();
  fs::remove_all(path("oplog"));
  fs::remove_all(path("gnn"));
  outcome first = run("db.data.path = " + path("blocker") + "/data");
  EXPECT_EQ(first.findings().size(), 1u);
  EXPECT_FALSE(fs::exists(path("oplog")));
  EXPECT_FALSE(fs::exists(path("gnn")));
}

TEST_F(LifecycleTest, MissingFileLeavesEverythingUnchanged) {
  config::db_config_s cmd;
  cmd.config = path("absent.conf");
  config_lifecycle lc(cmd);
  try {
    lc.init();
    FAIL() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NOT_FOUND);
    EXPECT_EQ(e.message(), "config_parser config file not found! (\"" + path("absent.conf") + "\")");
  }
  EXPECT_EQ(db_log::current_file(), "");
  for (std::size_t i = 0; i < PROP_COUNT; ++i) {
    EXPECT_EQ(lc.get_vorn_conf_ptr()->read_property(PROP_KEY[i])->get_value(),
              PROP_DEFAULT_VALUE[i]);
  }
}

// Lines that set no configuration key are warned about with their line (the base file has six
// lines, the extra ones follow), values never shown; the keys they meant keep what they had.
TEST_F(LifecycleTest, LinesThatSetNoKeyAreWarnedWithTheirLine) {
  outcome o = run("db.data.pth = " + path("elsewhere") +
                  "\n"
                  "root.init.password = Zq7_first_half\n"
                  "_second_half\n"
                  "\n"
                  "a stray line\n"
                  "db.memory.global.limit = 12\n"
                  "lots");
  const std::string file = path("vorn.conf");
  std::vector<std::string> warnings;
  for (const auto& r : o.records) {
    if (r.level != 1) continue;
    warnings.push_back(r.text);
    EXPECT_EQ(r.file, "graph/config/src/config_lifecycle");
    EXPECT_EQ(r.text.find("half"), std::string::npos) << "a value reached the log: " << r.text;
  }
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                file + " line 9: no \"=\" in the line; it is read as more of the value of root.init.password (line 8)",
                file + " line 11: no \"=\" in the line; it is ignored",
                file + " line 13: no \"=\" in the line; it is read as more of the value of db.memory.global.limit "
                       "(line 12)",
                file + " line 7: \"db.data.pth\" is not a configuration key; it is ignored",
            }));
  EXPECT_EQ(o.findings(), (std::vector<std::string>{"db.memory.global.limit :属性设置不合法!",
                                                    "root.init.password invalid."}));
  EXPECT_EQ(value_of(*o.conf, prop_pos::db_data_path), path("data"));
  EXPECT_FALSE(fs::exists(path("elsewhere")));
}

// A configuration path that is a directory is refused, naming it, before anything changes: read as
// an empty file it would put every graph under the default data path.
TEST_F(LifecycleTest, DirectoryIsNoConfigurationFile) {
  config::db_config_s cmd;
  cmd.config = dir_.string();
  config_lifecycle lc(cmd);
  try {
    lc.init();
    FAIL() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NOT_FOUND);
    EXPECT_EQ(e.message(), "config_parser config file not found! (\"" + dir_.string() + "\": a directory, not a file)");
  }
  EXPECT_EQ(db_log::current_file(), "");
  EXPECT_EQ(value_of(*lc.get_vorn_conf_ptr(), prop_pos::db_data_path), PROP_DEFAULT_VALUE[prop_pos::db_data_path]);
}

TEST_F(LifecycleTest, SharedConfigurationOutlivesTheLifecycle) {
  config::db_config_s cmd;
  cmd.config = write_config("db.name = kept");
  std::shared_ptr<vorn_conf> held;
  {
    config_lifecycle lc(cmd);
    log::capture([&] { lc.init(); });
    held = lc.get_vorn_conf_ptr();
    lc.shutdown();
    EXPECT_EQ(lc.get_vorn_conf_ptr(), nullptr);
  }
  EXPECT_EQ(value_of(*held, prop_pos::db_name), "kept");
  try {
    held->read_property_as<int>("no.such.key");
    FAIL() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NOT_FOUND);
    EXPECT_EQ(e.message(), "prop not found!");
  }
}

}  // namespace
}  // namespace vorn::graph::conf::config_lifecycle_test
