// kernel::lifecycle: the component interface (init, start, stop, shutdown). The order of the
// virtual operations is fixed: implementations elsewhere rely on it.
#pragma once

#include "bedrock/records/visibility.h"

namespace vorn::graph::kernel {

class BEDROCK_API lifecycle {
 public:
  virtual ~lifecycle();
  virtual void init() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void shutdown() = 0;
};

}  // namespace vorn::graph::kernel
