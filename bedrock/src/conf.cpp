#include "bedrock/conf.h"

#include <mutex>

#include "bedrock/prop_data.h"

namespace vorn::graph::conf {
namespace {

struct property_table {
  std::mutex mu;
  std::vector<std::string> keys, defaults, constraints, descs;
};

property_table& table() {
  static property_table t;
  return t;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  auto has = [&](std::string_view w) { return key.find(w) != std::string_view::npos; };
  if (string_util::endsWith(key, ".file") || string_util::endsWith(key, ".path")) return false;
  return has("password") || has("passwd") || has("secret") || has("token") ||
         string_util::endsWith(key, ".ssl.key") || string_util::endsWith(key, ".key");
}

property::property(std::string key, std::string default_value, std::string constraint,
                   std::string desc)
    : key_(std::move(key)),
      value_(default_value),
      default_(std::move(default_value)),
      constraint_(std::move(constraint)),
      desc_(std::move(desc)) {}

bool property::check() const { return check_value(value_); }

bool property::check_value(const std::string& text) const {
  if (constraint_.empty()) return true;
  size_t bar = constraint_.find('|');
  if (bar == std::string::npos) return text == constraint_;
  std::string lo_s = constraint_.substr(0, bar), hi_s = constraint_.substr(bar + 1);
  int64_t lo = 0, hi = 0;
  if (storage::parse_int_text(lo_s, Int64, lo) && storage::parse_int_text(hi_s, Int64, hi)) {
    int64_t v = 0;  // the whole trimmed text must be a 64-bit integer
    return storage::parse_int_text(text, Int64, v) && v >= lo && v <= hi;
  }
  return text == lo_s || text == hi_s;
}

bool property::is_secret() const { return is_secret_key(key_); }

void vorn_conf::register_property_table(std::vector<std::string> keys,
                                        std::vector<std::string> defaults,
                                        std::vector<std::string> constraints,
                                        std::vector<std::string> descs) {
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.keys = std::move(keys);
  t.defaults = std::move(defaults);
  t.constraints = std::move(constraints);
  t.descs = std::move(descs);
}

void vorn_conf::load_property_define() {
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  props_.clear();
  for (size_t i = 0; i < t.keys.size(); ++i) {
    auto get = [&](const std::vector<std::string>& v) { return i < v.size() ? v[i] : std::string(); };
    props_[t.keys[i]] =
        std::make_shared<property>(t.keys[i], get(t.defaults), get(t.constraints), get(t.descs));
  }
}

std::shared_ptr<property> vorn_conf::read_property(std::string_view key) const {
  auto it = props_.find(key);
  return it == props_.end() ? nullptr : it->second;
}

std::string vorn_conf::to_string() const {
  std::string out;
  for (const auto& [key, p] : props_) {
    out += key;
    out += '=';
    out += p->is_secret() && !p->get_value().empty() ? std::string("******") : p->get_value();
    out += '\n';
  }
  return out;
}

}  // namespace vorn::graph::conf
