#include "bedrock/conf.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace vorn::graph::conf::conf_test {
namespace {

property with_constraint(const std::string& constraint) { return property("k", "", constraint, ""); }

TEST(Property, ConstraintForms) {
  struct row {
    const char* constraint;
    const char* value;
    bool ok;
  };
  const row rows[] = {
      {"", "anything", true},
      {"", "", true},
      {"1|6", "1", true},
      {"1|6", "6", true},
      {"1|6", "0", false},
      {"1|6", "7", false},
      {"1|6", " 4 ", true},
      {"1|6", "+4", true},
      {"-1|1", "+-1", false},
      {"1|6", "4.0", false},
      {"1|6", "4x", false},
      {"1|6", "", false},
      {"-1|1", "-1", true},
      {"-1|1", "-2", false},
      {"0|2147483647", "2147483647", true},
      {"0|2147483647", "99999999999999999999", false},
      {"core|learner", "core", true},
      {"core|learner", "learner", true},
      {"core|learner", "Core", false},
      {"core|learner", "core|learner", false},
      {"core|learner", "", false},
  };
  for (const row& r : rows) {
    property p = with_constraint(r.constraint);
    EXPECT_EQ(p.check_value(r.value), r.ok) << r.constraint << " / '" << r.value << "'";
    p.set_value(r.value);  // unchecked
    EXPECT_EQ(p.get_value(), r.value);
    EXPECT_EQ(p.check(), r.ok);
  }
}

TEST(Property, SecretKeys) {
  struct row {
    const char* key;
    bool secret;
  };
  const row rows[] = {
      {"root.init.password", true},          {"network.server.ssl.key", true},
      {"some.api.token", true},              {"client.secret", true},
      {"replication.zookeeper.sasl.password.file", false},  // a path, not the secret
      {"replication.zookeeper.sasl.user", false},
      {"network.server.ssl.cert", false},    {"db.data.path", false},
      {"server.address", false},
  };
  for (const row& r : rows) EXPECT_EQ(is_secret_key(r.key), r.secret) << r.key;
}

class ConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn_conf::register_property_table({"b.number", "a.text", "c.password", "d.short"},
                                       {"7", "x", "hunter2_secret", ""}, {"0|10", "", ""}, {"n"});
    conf_.load_property_define();
  }
  void set(const std::string& key, const std::string& value) {
    conf_.read_property(key)->set_value(value);
  }
  vorn_conf conf_;
};

TEST_F(ConfTest, PropertiesFromTheRegisteredTable) {
  ASSERT_EQ(conf_.get_properties().size(), 4u);
  auto p = conf_.read_property("b.number");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getDefaultValue(), "7");
  EXPECT_EQ(p->get_constraint(), "0|10");
  EXPECT_EQ(p->get_desc(), "n");
  // Shorter lists leave the missing entries empty.
  EXPECT_EQ(conf_.read_property("d.short")->get_constraint(), "");
  EXPECT_EQ(conf_.read_property("d.short")->get_desc(), "");
  EXPECT_EQ(conf_.read_property("absent"), nullptr);
}

TEST_F(ConfTest, IntegerReads) {
  struct row {
    const char* text;
    int value;
  };
  const row rows[] = {{"42", 42},          {"  -7", -7},         {"12abc", 12},
                      {"abc", 0},          {"", 0},              {"99999999999", INT_MAX},
                      {"-99999999999", INT_MIN}, {"+5", 5},       {"3.9", 3}};
  for (const row& r : rows) {
    set("b.number", r.text);
    EXPECT_EQ(conf_.read_property_as<int>("b.number"), r.value) << "'" << r.text << "'";
  }
}

// The integer read without a stream agrees with standard stream extraction on every text.
TEST(IntegerExtraction, AgreesWithStreamExtraction) {
  const char* texts[] = {
      "0", "-0", "+0", "7", "-7", "+-7", "-+7", "+", "-", "", " ", "\t\n\v\f\r 12",
      "12 34", "0x1F", "1e5", "3.9", "-3.9", "007", "abc", "a1", " -", "- 5",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999999",
      "-99999999999999999999999", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551616", "\x80 5",
  };
  for (const char* t : texts) {
    int want_int = 0;
    long long want_ll = 0;
    std::istringstream(t) >> want_int;
    std::istringstream(t) >> want_ll;
    EXPECT_EQ(vorn_conf::string_as_T<int>(t), want_int) << "'" << t << "'";
    EXPECT_EQ(vorn_conf::string_as_T<long long>(t), want_ll) << "'" << t << "'";
  }
}

TEST_F(ConfTest, StringReadsKeepTheWholeTrimmedValue) {
  set("a.text", "  /data/my graphs/one  ");
  EXPECT_EQ(conf_.read_property_as<std::string>("a.text"), "/data/my graphs/one");
  EXPECT_EQ(conf_.read_property_as_string("a.text"), "/data/my graphs/one");
  set("a.text", " \t ");
  EXPECT_EQ(conf_.read_property_as_string("a.text"), "");
}

TEST_F(ConfTest, MissingKeyThrowsNotFound) {
  for (auto read : {+[](const vorn_conf& c) { (void)c.read_property_as<int>("nope"); },
                    +[](const vorn_conf& c) { (void)c.read_property_as<std::string>("nope"); },
                    +[](const vorn_conf& c) { (void)c.read_property_as_string("nope"); }}) {
    try {
      read(conf_);
      ADD_FAILURE() << "no exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_NOT_FOUND);
      EXPECT_EQ(e.message(), "prop not found!");
    }
  }
}

TEST_F(ConfTest, TextFormMasksSecretsInKeyOrder) {
  EXPECT_EQ(conf_.to_string(), "a.text=x\nb.number=7\nc.password=******\nd.short=\n");
  set("c.password", "");
  EXPECT_NE(conf_.to_string().find("c.password=\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn::graph::conf::conf_test
