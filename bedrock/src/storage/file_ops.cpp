#include "bedrock/src/storage/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "bedrock/log.h"

namespace vorn::graph::storage::detail {

std::string random_hex() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  const uint64_t v = rng();
  std::string s(16, '0');
  for (int i = 0; i < 16; ++i) s[i] = hex[(v >> (4 * i)) & 15];
  return s;
}

bool sync_dir(const std::filesystem::path& dir) {
  int fd;
  do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) err = errno;
    ::close(fd);
  }
  if (err != 0)
    VORN_LOG(1, 2, "bedrock/storage/files") << "cannot sync directory " << dir.string() << ": " << std::strerror(err);
  return err == 0;
}

}  // namespace vorn::graph::storage::detail
