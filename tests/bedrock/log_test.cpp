#include "bedrock/log.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bedrock/conf.h"

namespace vorn::graph::log::log_test {
namespace {

namespace fs = std::filesystem;

TEST(LogLevels, CallSiteLevelsMapOntoConfiguredLevels) {
  const std::pair<int, int> rows[] = {{0, 3}, {1, 4}, {2, 5}, {3, 5}, {-1, 3}, {9, 5}};
  for (auto [call_site, mapped] : rows) EXPECT_EQ(mapped_level(call_site), mapped) << call_site;
}

// Logging into a fresh directory, with the configuration holding only the two log keys.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_log::shutdown();
    const char* base = std::getenv("VORN_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(base ? base : "/tmp") / (std::string("log_") + info->name());
    fs::remove_all(dir_);
    conf::vorn_conf::register_property_table({"db.log.path", "db.log.level"},
                                             {dir_.string(), "4"}, {"", "1|6"}, {"", ""});
  }
  void TearDown() override { db_log::shutdown(); }

  void init(const std::string& level) {
    auto conf = std::make_shared<conf::vorn_conf>();
    conf->load_property_define();
    conf->read_property("db.log.level")->set_value(level);
    db_log::init(conf);
  }

  std::string file_text() const {
    std::ifstream in(dir_ / "vorn.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
  }

  fs::path dir_;
};

TEST_F(LogFileTest, RecordsBeforeInitAreKeptAndFilteredIntoTheFile) {
  ::testing::internal::CaptureStderr();
  VORN_LOG(0, 3, "src/early") << "early progress";
  VORN_LOG(2, 3, "src/early") << "early error";
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, "early error"));  // warn and above reach stderr before init
  EXPECT_FALSE(has(err, "early progress"));

  init("4");
  EXPECT_EQ(db_log::current_file(), (dir_ / "vorn.log").string());
  VORN_LOG(1, 2, "src/late") << "late warning";
  VORN_LOG(0, 2, "src/late") << "late progress";
  std::string text = file_text();
  EXPECT_TRUE(has(text, "early error"));
  EXPECT_FALSE(has(text, "early progress"));  // info is below warn
  EXPECT_TRUE(has(text, "late warning"));
  EXPECT_FALSE(has(text, "late progress"));
  EXPECT_TRUE(has(text, "[ERROR] [m3] src/early:"));
  EXPECT_TRUE(has(text, "[WARN] [m2] src/late:"));

  // Reopening with a lower level lets progress records through.
  init("1");
  VORN_LOG(0, 2, "src/late") << "progress at trace level";
  EXPECT_TRUE(has(file_text(), "progress at trace level"));
}

// A record nobody would see is not built: its operands are not evaluated. Before init every record
// is kept for the file; after init only the configured levels are; a listener sees everything.
TEST_F(LogFileTest, RecordsBelowTheLevelAreNotBuilt) {
  int built = 0;
  auto text = [&built] {
    ++built;
    return "operand";
  };
  VORN_LOG(0, 0, "src/x") << text();
  EXPECT_EQ(built, 1) << "kept before init";

  init("4");
  built = 0;
  VORN_LOG(0, 0, "src/x") << text();
  EXPECT_EQ(built, 0) << "progress is below warn";
  EXPECT_FALSE(enabled(0));
  VORN_LOG(1, 0, "src/x") << text();
  EXPECT_EQ(built, 1);
  auto seen = capture([&] { VORN_LOG(0, 0, "src/x") << text(); });
  EXPECT_EQ(built, 2) << "a listener sees every level";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(enabled(0)) << "the listener is gone";

  // Used as the body of an if with an else, the record binds as one statement.
  bool flag = false;
  if (flag)
    VORN_LOG(2, 0, "src/x") << text();
  else
    built = 100;
  EXPECT_EQ(built, 100);

  db_log::shutdown();
  EXPECT_TRUE(enabled(0)) << "kept again after shutdown";
}

TEST_F(LogFileTest, OutOfRangeLevelFallsBackToWarn) {
  init("42");
  VORN_LOG(0, 0, "src/x") << "hidden progress";
  VORN_LOG(1, 0, "src/x") << "shown warning";
  std::string text = file_text();
  EXPECT_FALSE(has(text, "hidden progress"));
  EXPECT_TRUE(has(text, "shown warning"));
}

TEST_F(LogFileTest, ConcurrentRecordsStayWhole) {
  init("1");
  const int n = 4000;
  tbb::parallel_for(0, n, [](int i) {
    VORN_LOG(2, 5, "src/concurrent") << "record " << i << " of many <end>";
  });
  std::istringstream lines(file_text());
  std::string line;
  int seen = 0;
  std::vector<bool> ids(n, false);
  while (std::getline(lines, line)) {
    if (!has(line, "src/concurrent")) continue;
    ++seen;
    ASSERT_TRUE(line.size() > 6 && line.compare(line.size() - 5, 5, "<end>") == 0) << line;
    int id = std::stoi(line.substr(line.find("record ") + 7));
    ASSERT_TRUE(id >= 0 && id < n);
    EXPECT_FALSE(ids[id]) << "record " << id << " twice";
    ids[id] = true;
  }
  EXPECT_EQ(seen, n);
}

TEST(LogCapture, SeesEveryLevelFromEveryThreadWhileInstalled) {
  std::vector<record> records = capture([] {
    vorn_log_message(2, 7, "src/a", 12, 0, 2, 0, 0, "prefix ").stream() << "and more";
    tbb::parallel_for(0, 8, [](int i) { VORN_LOG(0, 1, "src/b") << "item " << i; });
  });
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].module, 7);
  EXPECT_EQ(records[0].file, "src/a");
  EXPECT_EQ(records[0].line, 12);
  EXPECT_EQ(records[0].text, "prefix and more");
  for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].file, "src/b");

  // Nothing is seen once capture has returned, also when the function threw.
  EXPECT_THROW(capture([] { throw std::runtime_error("boom"); }), std::runtime_error);
  std::vector<record> outer = capture([] {
    std::vector<record> inner = capture([] { VORN_LOG(0, 0, "src/c") << "inner"; });
    EXPECT_EQ(inner.size(), 1u);
    VORN_LOG(0, 0, "src/c") << "outer";
  });
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[1].text, "outer");
}

}  // namespace
}  // namespace vorn::graph::log::log_test
