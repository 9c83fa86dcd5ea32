// Graph copy streams for tests and benchmarks: built by hand or from a store directory (an export),
// and a sender that feeds one to a receiver over a connected socket pair, optionally breaking off
// at a given byte or trickling its bytes.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

// The stream's bytes, with the offset of each named field as it was appended (for cut points).
class copy_stream {
 public:
  copy_stream& u8(uint8_t v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  copy_stream& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  copy_stream& mark(const std::string& field) {
    at[field] = bytes.size();
    return *this;
  }
  copy_stream& raw(const std::string& b) {
    bytes += b;
    return *this;
  }
  // One entry: name length, name, size, data.
  copy_stream& entry(const std::string& name, const std::string& data) {
    mark("name length of " + name).u64(name.size()).mark("name " + name).raw(name);
    return mark("size of " + name).u64(data.size()).mark("data of " + name).raw(data);
  }
  // A whole copy: files, then the memory image when image_name is not empty.
  static copy_stream of(const std::vector<std::pair<std::string, std::string>>& files, const std::string& image_name,
                        const std::string& image, uint64_t log_id = 7, uint64_t instance_id = 9) {
    copy_stream s;
    s.mark("deleted").u8(0).mark("log_id").u64(log_id).mark("file count").u64(files.size());
    for (const auto& [n, d] : files) s.entry(n, d);
    s.mark("instance_id").u64(instance_id).mark("marker").u64(image_name.empty() ? ~uint64_t{0} : 0);
    if (!image_name.empty()) s.entry(image_name, image);
    return s.mark("end");
  }
  // The copy of a store directory: its regular files, and its newest memory image.
  static copy_stream of_dir(const std::filesystem::path& dir, uint64_t log_id = 7, uint64_t instance_id = 9) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& de : std::filesystem::directory_iterator(dir))
      if (de.is_regular_file()) files.emplace_back(de.path().filename().string(), read(de.path()));
    std::sort(files.begin(), files.end());
    std::string image_name, image;
    if (std::filesystem::is_directory(dir / "snapshot"))
      for (const auto& de : std::filesystem::directory_iterator(dir / "snapshot"))
        if (de.is_regular_file() && de.path().filename().string() > image_name) {
          image_name = de.path().filename().string();
          image = read(de.path());
        }
    return of(files, image_name, image, log_id, instance_id);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string bytes;
  std::map<std::string, size_t> at;
};

// Sends bytes (up to cut) on one end of a socket pair from a thread of its own, then closes that
// end; the receiver reads the other end (fd()). With a pause, one byte goes out per pause.
class copy_sender {
 public:
  explicit copy_sender(std::string bytes, size_t cut = std::string::npos,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(0), int receive_timeout_s = 0)
      : bytes_(std::move(bytes)) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
    mine_ = sv[0];
    theirs_ = sv[1];
    if (receive_timeout_s > 0) {
      timeval tv{receive_timeout_s, 0};
      ::setsockopt(theirs_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    const size_t end = std::min(cut, bytes_.size());
    worker_ = std::thread([this, end, pause] {
      size_t at = 0;
      while (at < end) {
        const size_t n = pause.count() > 0 ? 1 : end - at;
        const ssize_t w = ::send(mine_, bytes_.data() + at, n, MSG_NOSIGNAL);
        if (w <= 0) break;
        at += static_cast<size_t>(w);
        if (pause.count() > 0) {
          if (stop_) break;
          std::this_thread::sleep_for(pause);
        }
      }
      ::shutdown(mine_, SHUT_WR);
    });
  }
  ~copy_sender() {
    stop_ = true;
    ::shutdown(theirs_, SHUT_RDWR);
    worker_.join();
    ::close(mine_);
    ::close(theirs_);
  }
  int fd() const { return theirs_; }

 private:
  std::string bytes_;
  int mine_ = -1, theirs_ = -1;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace vorn::test
