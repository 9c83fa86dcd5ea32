#include "gnn/cpp/db_impl/src/gnn_lifecycle.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "gnn/cpp/db_impl/src/invoke_python.h"

namespace vorn::gnn::db_impl {

namespace {

constexpr const char* kSource = "gnn/cpp/db_impl/src/gnn_lifecycle";
constexpr const char* kHomeKey = "gnn.home";

// Creates every missing directory of path with mode 0700; false (errno set) on the first failure.
bool make_private_dirs(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

}  // namespace

gnn_lifecycle::~gnn_lifecycle() = default;

void gnn_lifecycle::init() {
  if (conf_) {
    if (auto prop = conf_->read_property(kHomeKey)) {
      const std::string dir = vorn::graph::string_util::trim(prop->get_value());
      if (!dir.empty()) gnn_home = dir;
    }
  }
  struct stat st {};
  if (::stat(gnn_home.c_str(), &st) == 0) return;
  if (!make_private_dirs(gnn_home))
    VORN_LOG(3, 0, kSource) << "gnn home " << gnn_home << " does not exist and cannot be created: "
                            << std::strerror(errno);
}

void gnn_lifecycle::start() {
  if (invoke_python::init_python() != 0) VORN_LOG(3, 0, kSource) << "gnn_lifecycle init error!";
}

void gnn_lifecycle::stop() { (void)invoke_python::finalize_python(); /* always 0 */ }

void gnn_lifecycle::shutdown() {}

}  // namespace vorn::gnn::db_impl
