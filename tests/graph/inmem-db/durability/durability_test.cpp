// Durability across real processes: a driver program (durability_driver.cpp) imports, writes and
// checks a graph in a data directory, and is restarted or killed (SIGKILL, as kill -9) between
// steps. After every restart the loaded graph must agree with the rows its storage holds, row for
// row, whatever the memory image on disk held.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace vorn::test {
namespace {

// One run of the driver: how it ended and the key=value lines it printed.
struct run_result {
  bool killed = false;  // ended by SIGKILL
  int exit_code = -1;
  std::map<std::string, std::string> out;
  std::string text;

  std::string operator[](const std::string& key) const {
    auto it = out.find(key);
    return it == out.end() ? std::string("<none>") : it->second;
  }
  long num(const std::string& key) const {
    auto it = out.find(key);
    return it == out.end() ? -1 : std::stol(it->second);
  }
};

run_result run_driver(const std::vector<std::string>& args, const std::string& errors) {
  std::vector<std::string> argv_s{VORN_DURABILITY_DRIVER};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fd[2];
  EXPECT_EQ(::pipe(pipe_fd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, pipe_fd[0]);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fd[1]);
  run_result r;
  if (rc != 0) {
    ::close(pipe_fd[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) r.text.append(buf, static_cast<size_t>(n));
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(r.text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) r.out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

// The whole text of a file. The graph of every test is schema.json beside this file (shared with the
// kill loop): two node types and two edge types, every type with cached values: "a" (a unique int64
// key, a cached string, an uncached text), "b" (key and a cached float64), "ab" a -> b with a cached
// int32, "aa" a -> a; import.json.in its import configuration.
std::string file_text(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr long kA = 300, kB = 200, kAB = 500, kAA = 400;

class durability : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string a, b, ab, aa;
    for (long i = 0; i < kA; ++i) a += std::to_string(i) + ",name" + std::to_string(i % 17) + ",note" + std::to_string(i) + "\n";
    for (long i = 0; i < kB; ++i) b += std::to_string(i) + "," + std::to_string(i) + ".5\n";
    for (long i = 0; i < kAB; ++i) ab += std::to_string(i % kA) + "," + std::to_string((i * 7) % kB) + "," + std::to_string(i) + "\n";
    for (long i = 0; i < kAA; ++i) aa += std::to_string(i % kA) + "," + std::to_string((i * 13 + 1) % kA) + "\n";
    dir_.write("a.csv", a);
    dir_.write("b.csv", b);
    dir_.write("ab.csv", ab);
    dir_.write("aa.csv", aa);
    dir_.write("schema.json", file_text(VORN_DURABILITY_SCHEMA));
    write_import("import.json", "ab.csv");
  }

  // The import configuration of the graph (import.json.in beside this file), its "ab" edges read
  // from ab_file.
  void write_import(const std::string& name, const std::string& ab_file) {
    std::string text = file_text(VORN_DURABILITY_IMPORT);
    text.replace(text.find("@AB_FILE@"), 9, ab_file);
    dir_.write(name, text);
  }

  run_result driver(std::vector<std::string> args) {
    args.insert(args.begin(), data());
    return run_driver(args, dir_.path("driver.err"));
  }
  std::string data() const { return dir_.path("data"); }
  run_result import(int kill_pass = -1, const std::string& conf = "import.json") {
    std::vector<std::string> args{"import", dir_.path("schema.json"), dir_.path(conf)};
    if (kill_pass >= 0) args.push_back(std::to_string(kill_pass));
    return driver(args);
  }
  run_result check() {
    run_result r = driver({"check", "g"});
    EXPECT_EQ(r.exit_code, 0) << r.text;
    return r;
  }

  temp_dir dir_;
};

// What every check after a restart must show: the loaded tables agree with the storage rows, and
// the node table holds exactly the stored nodes (no record for an id storage never committed).
void expect_sound(const run_result& c) {
  EXPECT_EQ(c["agree"], "1") << c.text;
  EXPECT_EQ(c["empty"], "0") << c.text;
  EXPECT_EQ(c.num("node_records"), c.num("live")) << c.text;
  EXPECT_EQ(c.num("node_ids"), c.num("live")) << c.text;
}

// Writes made after the last memory image are in the graph after a clean exit and after a kill -9;
// the load that finds the image behind storage rebuilds and writes a fresh image, so the next load
// takes the image again.
TEST_F(durability, WritesAfterTheImageSurviveARestartAndAKill) {
  for (const char* how : {"exit", "kill"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove_all(data());
    run_result r = import();
    ASSERT_EQ(r["import"], "0") << r.text;
    ASSERT_EQ(r["snapshot"], "0") << r.text;

    r = driver({"write", "g", "1000", "40", how});
    EXPECT_EQ(r["load"], "0") << r.text;
    EXPECT_EQ(r["written"], "40") << r.text;
    EXPECT_EQ(r.killed, std::string(how) == "kill");

    run_result c = check();
    EXPECT_EQ(c["load"], "0") << c.text;
    EXPECT_EQ(c["rebuilt_on_load"], "1") << c.text;
    EXPECT_EQ(c.num("live"), kA + kB + 40) << c.text;
    EXPECT_EQ(c.num("rows.a"), kA + 40) << c.text;
    EXPECT_EQ(c.num("rows.aa"), kAA + 40) << c.text;
    EXPECT_EQ(c.num("edge_records"), kAB + kAA + 40) << c.text;
    expect_sound(c);

    c = check();
    EXPECT_EQ(c["load"], "0") << c.text;
    EXPECT_EQ(c["rebuilt_on_load"], "0") << "the fresh image holds every write\n" << c.text;
    EXPECT_EQ(c.num("live"), kA + kB + 40) << c.text;
    expect_sound(c);
  }
}

// An import killed at each of its durable writes in turn (records, each type's ingestion, the
// image): storage holds all or nothing of each type, the next load agrees with storage row for
// row, and a graph whose import never finished is refused with S_NEED_TO_RESTRUCTURE (93) and a
// level-1 log instead of being served as if it were whole. A finished import killed before its
// image loads from its rows.
TEST_F(durability, AnImportKilledAtEachCommitLeavesWholeStepsOnly) {
  const std::map<std::string, long> full{{"a", kA}, {"b", kB}, {"ab", kAB}, {"aa", kAA}};
  int kills = 0;
  bool completed = false;
  for (int pass = 0; pass < 60 && !completed; ++pass) {
    SCOPED_TRACE("killed at durable write " + std::to_string(pass + 1));
    std::filesystem::remove_all(data());
    const run_result r = import(pass);
    if (!r.killed) {
      ASSERT_EQ(r.exit_code, 0) << r.text;
      EXPECT_EQ(r["import"], "0") << r.text;
      EXPECT_EQ(r["snapshot"], "0") << r.text;
      completed = true;
    } else {
      ++kills;
    }
    const run_result c = check();
    expect_sound(c);
    const bool refused = c["load"] == "93";
    if (!refused) {
      EXPECT_EQ(c["load"], "0") << c.text;
      EXPECT_EQ(c["rebuilt"], "<none>") << c.text;
    }
    EXPECT_EQ(refused, c["unfinished_logged"] == "1") << c.text;
    long rows = 0;
    int unlisted = 0;
    for (const auto& [type, n] : full) {
      const long got = c.num("rows." + type);
      EXPECT_TRUE(got == 0 || got == n) << type << " holds " << got << " of " << n << "\n" << c.text;
      rows += got;
      const std::string step = std::string(type == "a" || type == "b" ? "nodes " : "edges ") + type + ": " +
                               std::to_string(n) + ";";
      const bool listed = c["steps"].find(step) != std::string::npos;
      if (listed) {
        EXPECT_EQ(got, n) << "a listed step is in storage\n" << c.text;
      }
      if (got == n && !listed) ++unlisted;
    }
    // Only the step a kill caught between its ingestion and its record can be missing from the list.
    EXPECT_LE(unlisted, 1) << c.text;
    EXPECT_EQ(c.num("live"), c.num("rows.a") + c.num("rows.b")) << c.text;
    EXPECT_EQ(c.num("edge_records"), c.num("rows.ab") + c.num("rows.aa")) << c.text;
    if (!refused) {
      // Served: the import finished (whole), or the kill came before it was recorded (nothing).
      EXPECT_TRUE(rows == 0 || rows == kA + kB + kAB + kAA) << "a served graph holds a whole import\n" << c.text;
    }
    if (completed) {
      EXPECT_EQ(c["rebuilt_on_load"], "0") << c.text;
    }
  }
  EXPECT_TRUE(completed);
  RecordProperty("kills", kills);
  EXPECT_GE(kills, 10) << "every record, ingestion and image of the import is a kill point";
}

// A whole-configuration import that fails in its last type keeps the types committed before it
// (types are committed one by one, edge types after node types, each in name order), records which
// steps it committed, and ends its import record with the failure: the graph is then no unfinished
// import, and a rebuild shows exactly the committed steps.
TEST_F(durability, AFailedImportRecordsTheStepsItCommitted) {
  dir_.write("ab_bad.csv", "1,2,0\n3,99999,0\n");
  write_import("bad.json", "ab_bad.csv");
  const run_result r = import(-1, "bad.json");
  EXPECT_EQ(r["import"], "33") << r.text;
  const run_result c = check();
  EXPECT_EQ(c["load"], "0") << "no image was taken: the rows are loaded\n" << c.text;
  EXPECT_EQ(c["rebuilt_on_load"], "1") << c.text;
  EXPECT_EQ(c["unfinished_logged"], "0") << c.text;
  EXPECT_EQ(c["steps"], "nodes a: 300;nodes b: 200;edges aa: 400;") << c.text;
  EXPECT_EQ(c.num("rows.aa"), kAA) << c.text;
  EXPECT_EQ(c.num("rows.ab"), 0) << c.text;
  expect_sound(c);
}

// A graph imported and released before its first image (the process ended, or the image could not
// be written) is loaded from its rows, which hold every acknowledged write, and the load writes the
// image the graph lacked: the next load reads it.
TEST_F(durability, AGraphWithoutAnImageLoadsFromItsRowsAndGetsOne) {
  const run_result r = driver({"import", dir_.path("schema.json"), dir_.path("import.json"), "release"});
  ASSERT_EQ(r["import"], "0") << r.text;
  EXPECT_EQ(r["snapshot"], "<none>") << r.text;
  for (const char* load : {"rebuilt from the rows", "read from the fresh image"}) {
    SCOPED_TRACE(load);
    const run_result c = check();
    EXPECT_EQ(c["load"], "0") << c.text;
    EXPECT_EQ(c["rebuilt_on_load"], std::string(load) == "rebuilt from the rows" ? "1" : "0") << c.text;
    EXPECT_EQ(c.num("live"), kA + kB) << c.text;
    EXPECT_EQ(c.num("edge_records"), kAB + kAA) << c.text;
    expect_sound(c);
  }
}

// A memory image that cannot be used (emptied, cut short, overwritten, a payload byte flipped, its
// header naming another version or an unknown format, or gone) while the rows are intact: the load
// rebuilds the tables from the rows, agrees with them row for row, and writes a fresh image, which
// the next load reads.
TEST_F(durability, ADamagedImageIsRebuiltFromTheRowsAndWrittenAfresh) {
  namespace fs = std::filesystem;
  const auto patch = [](const fs::path& f, std::streamoff at, const std::string& bytes) {
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(at);
    io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct row {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } rows[] = {
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"overwritten", [&](const fs::path& f) { patch(f, 0, std::string(fs::file_size(f), '\x5a')); }},
      {"a payload byte flipped",
       [&](const fs::path& f) {
         std::ifstream in(f, std::ios::binary);
         const auto mid = static_cast<std::streamoff>(fs::file_size(f) / 2);
         in.seekg(mid);
         const char c = static_cast<char>(in.get() ^ 0x01);
         in.close();
         patch(f, mid, std::string(1, c));
       }},
      {"another version in its header", [&](const fs::path& f) { patch(f, 8, std::string("\x02\0\0\0\0\0\0\0", 8)); }},
      {"an unknown format", [&](const fs::path& f) { patch(f, 7, "9"); }},
      {"gone", [](const fs::path& f) { fs::remove(f); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(data());
    const run_result made = import();
    ASSERT_EQ(made["import"], "0") << made.text;
    ASSERT_EQ(made["snapshot"], "0") << made.text;
    const fs::path image = fs::path(data()) / "g" / "snapshot" / "1.snp";
    ASSERT_TRUE(fs::is_regular_file(image));
    r.damage(image);
    for (const bool fresh : {false, true}) {
      const run_result c = check();
      EXPECT_EQ(c["load"], "0") << c.text;
      EXPECT_EQ(c["rebuilt_on_load"], fresh ? "0" : "1") << (fresh ? "the fresh image is read\n" : "") << c.text;
      EXPECT_EQ(c.num("live"), kA + kB) << c.text;
      EXPECT_EQ(c.num("rows.a"), kA) << c.text;
      EXPECT_EQ(c.num("edge_records"), kAB + kAA) << c.text;
      expect_sound(c);
    }
  }
}

// A graph creation killed at each durable write of its new store, and just before and after the
// rename that publishes the staged store: after the restart the name is either not listed (and can
// be created again) or the graph is whole and empty, every type there and no row; nothing staged
// is left in the data directory.
TEST_F(durability, ACreationKilledAnywhereLeavesNoGraphOrAWholeEmptyOne) {
  std::vector<std::string> points{"create_before_publish", "create_after_publish"};
  for (int pass = 0; pass < 40; ++pass) points.push_back(std::to_string(pass));
  int kills = 0, absent = 0, whole = 0;
  for (const std::string& point : points) {
    SCOPED_TRACE("killed at " + point);
    std::filesystem::remove_all(data());
    const run_result r = driver({"create", dir_.path("schema.json"), point});
    if (!r.killed) {
      EXPECT_EQ(r["created"], "0") << r.text;
      if (point.find_first_not_of("0123456789") == std::string::npos) {
        EXPECT_GE(kills, 3) << "every write of a creation is a kill point";
        break;  // the passes beyond the creation's writes kill nothing
      }
    }
    kills += r.killed ? 1 : 0;
    const run_result c = check();
    EXPECT_EQ(c["leftovers"].find(".creating-"), std::string::npos) << c.text;
    if (c["listed"] == "0") {
      ++absent;
      EXPECT_TRUE(r.killed) << c.text;
      EXPECT_EQ(driver({"create", dir_.path("schema.json"), "none"})["created"], "0") << "the name is free";
      continue;
    }
    ++whole;
    EXPECT_EQ(c["load"], "0") << c.text;
    for (const char* type : {"a", "b", "ab", "aa"}) EXPECT_EQ(c.num(std::string("rows.") + type), 0) << type << "\n" << c.text;
    EXPECT_EQ(c.num("node_records"), 0) << c.text;
    EXPECT_EQ(c["agree"], "1") << c.text;
  }
  EXPECT_GT(absent, 0);
  EXPECT_GT(whole, 0);
  RecordProperty("kills", kills);
}

// A full disk, on a small file system in a process of its own: the first write the store fails
// (a log write, or the graph's first memory image) stops the graph's writes. Every later write of
// each kind answers 81 (2002 "Storage error."), also once some space is free again, and none aborts
// the process; reads go on. With the space freed, the graph closed and loaded again, every
// acknowledged write is there (the image-less graph loads from its rows), and it takes writes again.
TEST_F(durability, AFullDiskStopsWritesAndLosesNothingAcknowledged) {
  for (const std::string first : {"write", "image"}) {
    SCOPED_TRACE("first failure: " + first);
    const run_result r = run_driver(
        {dir_.path("mnt-" + first), "diskfull", dir_.path("schema.json"), dir_.path("import.json"), first},
        dir_.path("driver.err"));
    if (r.out.count("skipped")) GTEST_SKIP() << "no small file system to fill here: " << r["skipped"];
    ASSERT_EQ(r.exit_code, 0) << r.text;
    EXPECT_EQ(r["first_failure"], "81") << r.text;
    for (const char* what : {"add_node", "add_edge", "update_node", "remove_node", "import_rows", "snapshot"}) {
      EXPECT_EQ(r[std::string("refused.") + what], "81") << what << "\n" << r.text;
      EXPECT_EQ(r[std::string("refused_after_space.") + what], "81") << what << "\n" << r.text;
    }
    const long acked = r.num("acked_nodes");
    if (first == "write") {
      EXPECT_GT(acked, 0) << r.text;
    }
    EXPECT_EQ(r.num("read_back"), acked) << r.text;
    EXPECT_EQ(r["close"], "0") << r.text;

    EXPECT_EQ(r["load"], "0") << r.text;
    EXPECT_EQ(r["rebuilt_on_load"], "1") << r.text;
    const long found = r.num("keys_found");
    EXPECT_TRUE(found == acked || found == acked + 1) << "acknowledged " << acked << "\n" << r.text;
    EXPECT_EQ(r.num("keys_prefix"), found) << r.text;
    EXPECT_GE(r.num("key_edges"), r.num("acked_edges")) << r.text;
    EXPECT_EQ(r.num("live"), kA + kB + found) << r.text;
    EXPECT_EQ(r["agree"], "1") << r.text;
    EXPECT_EQ(r["write_after_reload"], "0") << r.text;
    EXPECT_EQ(r["snapshot_after_reload"], "0") << r.text;
  }
}

// Installing a received store over the graph's store, killed at each step of the swap: after the
// restart the graph is wholly the old store or wholly the new one (never a mix, never missing), and
// no staging directory, intent record or retired store is left in the data directory. The steps
// are those of the exchange and of the two-rename road a file system without the exchange takes.
TEST_F(durability, AnInstallKilledAtEachStepLeavesTheOldStoreOrTheNew) {
  // The new store: the same schema with half the "ab" edges, imported in a data directory of its own.
  std::string half;
  for (long i = 0; i < kAB / 2; ++i)
    half += std::to_string(i % kA) + "," + std::to_string((i * 11) % kB) + "," + std::to_string(i) + "\n";
  dir_.write("ab_half.csv", half);
  write_import("import_half.json", "ab_half.csv");
  const run_result made = run_driver(
      {dir_.path("other"), "import", dir_.path("schema.json"), dir_.path("import_half.json")}, dir_.path("driver.err"));
  ASSERT_EQ(made["import"], "0") << made.text;
  ASSERT_EQ(made["snapshot"], "0") << made.text;
  const std::filesystem::path received = dir_.path("other") + "/g";
  ASSERT_TRUE(std::filesystem::is_regular_file(received / "CURRENT"));

  struct step {
    const char* point;
    bool renames;
    bool new_store;  // what the graph holds after the restart
  };
  const step steps[] = {
      {"swap", false, true}, {"none", false, true},  {"intent", true, false}, {"aside", true, false},
      {"swap", true, true},  {"unmark", true, true}, {"none", true, true},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(std::string(st.point) + (st.renames ? " (two renames)" : " (exchange)"));
    std::filesystem::remove_all(data());
    const run_result r = import();
    ASSERT_EQ(r["import"], "0") << r.text;
    ASSERT_EQ(r["snapshot"], "0") << r.text;
    // A local copy: the catalogue stages it inside the data directory and installs it from there
    // (a staging directory made before the driver starts would be swept away by its opening).
    const std::filesystem::path staged = dir_.path("incoming");
    std::filesystem::remove_all(staged);
    std::filesystem::copy(received, staged, std::filesystem::copy_options::recursive);

    std::vector<std::string> args{"install", "g", staged.string(), st.point};
    if (st.renames) args.push_back("renames");
    const run_result in = driver(args);
    const bool kill = std::string(st.point) != "none";
    EXPECT_EQ(in.killed, kill) << in.text;
    if (!kill) {
      EXPECT_EQ(in["install"], "0") << in.text;
    }

    const run_result c = check();
    EXPECT_EQ(c["load"], "0") << c.text;
    EXPECT_EQ(c["rebuilt_on_load"], "0") << "the image came with its own store\n" << c.text;
    const long ab = st.new_store ? kAB / 2 : kAB;
    EXPECT_EQ(c.num("rows.ab"), ab) << c.text;
    EXPECT_EQ(c.num("rows.aa"), kAA) << c.text;
    EXPECT_EQ(c.num("edge_records"), ab + kAA) << c.text;
    EXPECT_EQ(c.num("live"), kA + kB) << c.text;
    expect_sound(c);
    for (const auto& de : std::filesystem::directory_iterator(data())) {
      const std::string n = de.path().filename().string();
      for (const char* prefix : {".staging-", ".install-", ".retired-"})
        EXPECT_NE(n.rfind(prefix, 0), 0u) << "left behind: " << n;
    }
  }
}

// Restoring a graph from a copied store, killed once the copy is checked and before it is renamed
// into place: after the restart no graph of the name is listed, nothing of the copy is left in the
// data directory, and the same restore then succeeds.
TEST_F(durability, ARestoreKilledBeforeItsRenameLeavesNothingBehind) {
  const run_result made = run_driver({dir_.path("other"), "import", dir_.path("schema.json"), dir_.path("import.json")},
                                     dir_.path("driver.err"));
  ASSERT_EQ(made["import"], "0") << made.text;
  ASSERT_EQ(made["snapshot"], "0") << made.text;
  const std::string copy = dir_.path("other") + "/g";
  std::filesystem::remove_all(data());

  const run_result killed = driver({"restore", "g", copy, "create_before_publish"});
  EXPECT_TRUE(killed.killed) << killed.text;
  const run_result c = check();
  EXPECT_EQ(c["listed"], "0") << c.text;
  EXPECT_EQ(c["leftovers"], "") << "the opening removes the staged copy\n" << c.text;

  const run_result again = driver({"restore", "g", copy, "none"});
  EXPECT_EQ(again["restore"], "0") << again.text;
  const run_result after = check();
  EXPECT_EQ(after["load"], "0") << after.text;
  EXPECT_EQ(after.num("live"), kA + kB) << after.text;
  EXPECT_EQ(after.num("rows.ab"), kAB) << after.text;
  expect_sound(after);
}

}  // namespace
}  // namespace vorn::test
