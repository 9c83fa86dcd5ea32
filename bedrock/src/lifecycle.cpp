#include "bedrock/lifecycle.h"

namespace vorn::graph::kernel {
lifecycle::~lifecycle() = default;
}
