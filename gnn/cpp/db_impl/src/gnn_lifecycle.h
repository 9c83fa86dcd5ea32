// gnn_lifecycle: the embedded interpreter as a lifecycle component of a host process. init takes the
// script directory from the configuration key gnn.home (when a configuration is given) and creates
// it, mode 0700, when it is missing; start brings the interpreter up (invoke_python::init_python);
// stop takes it down (invoke_python::finalize_python); shutdown does nothing.
//
// Errors: nothing is thrown; failures are logged ("gnn_lifecycle init error!" at level 3 when the
// interpreter does not start; a directory that cannot be created at level 3).
// Thread-safety: the host calls the operations from one thread, in the order init, start, stop,
// shutdown.
#pragma once
#include "bedrock/records/visibility.h"
#include <memory>

#include "bedrock/lifecycle.h"

namespace vorn::graph::conf {
class vorn_conf;
}

namespace vorn::gnn::db_impl {

class WEAVE_API gnn_lifecycle : public vorn::graph::kernel::lifecycle {
 public:
  gnn_lifecycle() = default;
  explicit gnn_lifecycle(std::shared_ptr<vorn::graph::conf::vorn_conf> conf) : conf_(std::move(conf)) {}
  ~gnn_lifecycle() override;

  void init() override;
  void start() override;
  void stop() override;
  void shutdown() override;

 private:
  std::shared_ptr<vorn::graph::conf::vorn_conf> conf_;
};

}  // namespace vorn::gnn::db_impl
