#include "bedrock/conf.h"

#include <charconv>
#include <mutex>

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

bool parse_whole_ll(std::string_view s, long long& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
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
  long long lo = 0, hi = 0;
  if (parse_whole_ll(lo_s, lo) && parse_whole_ll(hi_s, hi)) {
    long long v = 0;
    return parse_whole_ll(string_util::trim(text), v) && v >= lo && v <= hi;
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
  auto it = props_.find(std::string(key));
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
