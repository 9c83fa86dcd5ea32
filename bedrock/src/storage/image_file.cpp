#include "bedrock/src/storage/image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/checksum.h"
#include "bedrock/src/storage/codec.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/file_ops.h"
#include "bedrock/vorn_exception.h"

namespace vorn::graph::storage::image {
namespace fs = std::filesystem;
using detail::get_le;
using detail::put_le;

namespace {

// Format 3 (written): the write sequence in the header, CRC-32C trailer. Format 2 (still read): no
// write sequence. Format 1 (still read): no write sequence, zlib CRC-32 trailer.
constexpr char HEAD_MAGIC[8] = {'V', 'W', 'I', 'M', 'G', '0', '0', '3'};
constexpr char HEAD_MAGIC_V2[8] = {'V', 'W', 'I', 'M', 'G', '0', '0', '2'};
constexpr char HEAD_MAGIC_V1[8] = {'V', 'W', 'I', 'M', 'G', '0', '0', '1'};
constexpr char TAIL_MAGIC[8] = {'V', 'W', 'I', 'M', 'G', 'E', 'N', 'D'};
constexpr size_t WRITE_BUFFER = 8u << 20;
constexpr size_t READ_BUFFER = 1u << 20;

enum class checksum { crc32, crc32c };

uint32_t crc_update(checksum kind, uint32_t crc, const void* data, size_t n) {
  if (kind == checksum::crc32c) return detail::crc32c(crc, data, n);
  auto p = static_cast<const Bytef*>(data);
  while (n > 0) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, p, chunk));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

// The CRC-32 of a block in memory: pieces on the workers, joined in order (crc32_combine), so a
// large block is checked at memory speed instead of one core's.
uint32_t crc_parallel(checksum kind, const char* p, size_t n) {
  constexpr size_t kPiece = size_t{4} << 20;
  if (n <= kPiece) return crc_update(kind, 0, p, n);
  const size_t pieces = (n + kPiece - 1) / kPiece;
  std::vector<uint32_t> crcs(pieces);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i)
      crcs[i] = crc_update(kind, 0, p + i * kPiece, std::min(kPiece, n - i * kPiece));
  });
  uint32_t crc = crcs[0];
  for (size_t i = 1; i < pieces; ++i) {
    const size_t len = std::min(kPiece, n - i * kPiece);
    crc = kind == checksum::crc32c ? detail::crc32c_combine(crc, crcs[i], len)
                                   : static_cast<uint32_t>(crc32_combine(crc, crcs[i], static_cast<z_off_t>(len)));
  }
  return crc;
}

bool pwrite_all(int fd, const char* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    off += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes unless the file ends first; returns the count read, -1 on error.
ssize_t read_full(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

std::string header_bytes(uint64_t version, uint16_t nw, uint16_t ew, uint64_t len, uint64_t write_seq) {
  std::string h(HEAD_MAGIC, 8);
  put_le<uint64_t>(h, version);
  put_le<uint16_t>(h, nw);
  put_le<uint16_t>(h, ew);
  put_le<uint32_t>(h, 0);
  put_le<uint64_t>(h, len);
  put_le<uint64_t>(h, write_seq);
  return h;
}

class file_writer final : public snapshot_writer {
 public:
  explicit file_writer(int fd) : fd_(fd), buf_(new char[WRITE_BUFFER]) {}

  void write(const void* data, size_t n) override {
    if (failed_) throw vorn_exception(S_STORAGE_ERROR, "memory image write failed");
    if (n == 0) return;  // an empty section may come with a null pointer
    auto p = static_cast<const char*>(data);
    crc_ = crc_update(checksum::crc32c, crc_, p, n);
    size_ += n;
    if (used_ + n <= WRITE_BUFFER) {
      std::memcpy(buf_.get() + used_, p, n);
      used_ += n;
      return;
    }
    flush();
    if (n >= WRITE_BUFFER / 2) {
      if (!write_all(fd_, p, n)) fail();
      return;
    }
    std::memcpy(buf_.get(), p, n);
    used_ = n;
  }
  uint64_t size() const override { return size_; }

  void flush() {
    if (used_ > 0 && !write_all(fd_, buf_.get(), used_)) fail();
    used_ = 0;
  }
  uint32_t crc() const { return crc_; }
  // Whether a write to the file failed.
  bool failed() const { return failed_; }

 private:
  [[noreturn]] void fail() {
    failed_ = true;
    throw vorn_exception(S_STORAGE_ERROR, std::string("memory image write failed: ") + std::strerror(errno));
  }
  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  bool failed_ = false;
};

class file_reader final : public snapshot_reader {
 public:
  file_reader(int fd, const image_header& h, size_t head_size, checksum kind)
      : fd_(fd),
        header_(h),
        head_(head_size),
        kind_(kind),
        remaining_(h.payload_length),
        cap_(static_cast<size_t>(std::min<uint64_t>(READ_BUFFER, h.payload_length + TRAILER_SIZE))),
        buf_(new char[cap_]) {}
  ~file_reader() override { close(); }

  const char* map() override {
    if (fd_ < 0) return nullptr;
    if (!mapped_) {
      const size_t size = static_cast<size_t>(head_ + header_.payload_length + TRAILER_SIZE);
      void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (m == MAP_FAILED) return nullptr;  // the stream still works
      // The payload is read once, front to back, by many threads: read ahead, drop behind.
      (void)::madvise(m, size, MADV_SEQUENTIAL);
      (void)::madvise(m, size, MADV_WILLNEED);
      mapped_ = static_cast<const char*>(m);
      mapped_size_ = size;
    }
    return mapped_ + head_;
  }

  S verify() override {
    if (!mapped_) return S_OK;  // a stream checks itself at its last byte
    const char* payload = mapped_ + head_;
    const char* trailer = payload + header_.payload_length;
    const uint32_t crc = crc_parallel(kind_, payload, static_cast<size_t>(header_.payload_length));
    return get_le<uint32_t>(trailer) == crc && std::memcmp(trailer + 4, TAIL_MAGIC, 8) == 0 ? S_OK
                                                                                            : S_FILE_CONTENT_ERROR;
  }

  void read(void* data, size_t n) override {
    if (fd_ < 0) throw vorn_exception(S_FILE_CONTENT_ERROR, "memory image reader is closed");
    if (n > remaining_) throw vorn_exception(S_FILE_CONTENT_ERROR, "memory image payload too short");
    auto out = static_cast<char*>(data);
    size_t left = n;
    while (left > 0) {
      if (pos_ < len_) {
        size_t k = std::min(left, len_ - pos_);
        std::memcpy(out, buf_.get() + pos_, k);
        pos_ += k;
        out += k;
        left -= k;
        continue;
      }
      if (left >= cap_) {  // large arrays go straight to the caller's memory
        ssize_t r = read_full(fd_, out, left);
        if (r != static_cast<ssize_t>(left))
          throw vorn_exception(S_FILE_CONTENT_ERROR, "memory image file ended early");
        out += left;
        left = 0;
        break;
      }
      ssize_t r = read_full(fd_, buf_.get(), cap_);
      if (r <= 0) throw vorn_exception(S_FILE_CONTENT_ERROR, "memory image file ended early");
      pos_ = 0;
      len_ = static_cast<size_t>(r);
    }
    crc_ = crc_update(kind_, crc_, data, n);
    remaining_ -= n;
    if (remaining_ == 0 && !checked_) {
      checked_ = true;
      check_trailer();
    }
  }

  bool has_more() override { return remaining_ > 0; }

  void close() override {
    if (mapped_) ::munmap(const_cast<char*>(mapped_), mapped_size_);
    mapped_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const image_header& header() const override { return header_; }

 private:
  void check_trailer() {
    char t[TRAILER_SIZE];
    size_t have = std::min(TRAILER_SIZE, len_ - pos_);
    std::memcpy(t, buf_.get() + pos_, have);
    pos_ += have;
    if (have < TRAILER_SIZE &&
        read_full(fd_, t + have, TRAILER_SIZE - have) != static_cast<ssize_t>(TRAILER_SIZE - have))
      throw vorn_exception(S_FILE_CONTENT_ERROR, "memory image trailer missing");
    if (get_le<uint32_t>(t) != crc_ || std::memcmp(t + 4, TAIL_MAGIC, 8) != 0)
      throw vorn_exception(S_FILE_CONTENT_ERROR, "memory image checksum mismatch");
  }

  int fd_;
  image_header header_;
  size_t head_;  // header bytes before the payload
  checksum kind_;
  uint64_t remaining_;
  size_t cap_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, len_ = 0;
  uint32_t crc_ = 0;
  bool checked_ = false;
  const char* mapped_ = nullptr;
  size_t mapped_size_ = 0;
};

}  // namespace

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

fs::path image_path(const fs::path& dir, uint64_t version) {
  return dir / (std::to_string(version) + FILE_SUFFIX);
}

bool parse_image_name(const std::string& name, uint64_t& version) {
  const size_t sl = std::strlen(FILE_SUFFIX);
  if (name.size() <= sl || name.compare(name.size() - sl, sl, FILE_SUFFIX) != 0) return false;
  const char* b = name.data();
  const char* e = name.data() + name.size() - sl;
  for (const char* p = b; p < e; ++p)
    if (*p < '0' || *p > '9') return false;
  auto [p, ec] = std::from_chars(b, e, version);
  return ec == std::errc() && p == e;
}

STATUS_ENUM write_image_file(const fs::path& dir, uint64_t version, uint16_t node_width, uint16_t edge_width,
                             uint64_t write_seq, const std::function<void(snapshot_writer&)>& cb, bool* io_failed) {
  bool ignored = false;
  bool& failed = io_failed ? *io_failed : ignored;
  failed = false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path tmp = dir / (std::string(TEMP_PREFIX) + std::to_string(version) + "-" + detail::random_hex());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    VORN_LOG(2, 2, "bedrock/storage/image") << "cannot create memory image file " << tmp.string() << ": "
                                            << std::strerror(errno);
    failed = true;
    return S_STORAGE_ERROR;
  }
  auto discard = [&] {
    ::close(fd);
    fs::remove(tmp, ec);
  };
  uint32_t crc = 0;
  uint64_t len = 0;
  try {
    std::string head = header_bytes(version, node_width, edge_width, 0, write_seq);
    if (!write_all(fd, head.data(), head.size())) {
      failed = true;
      throw vorn_exception(S_STORAGE_ERROR, "memory image header write failed");
    }
    file_writer w(fd);
    try {
      cb(w);
      w.flush();
    } catch (...) {
      failed = w.failed();
      throw;
    }
    crc = w.crc();
    len = w.size();
  } catch (...) {
    discard();
    throw;
  }
  std::string tail;
  put_le<uint32_t>(tail, crc);
  tail.append(TAIL_MAGIC, 8);
  std::string head = header_bytes(version, node_width, edge_width, len, write_seq);
  if (!write_all(fd, tail.data(), tail.size()) || !pwrite_all(fd, head.data(), head.size(), 0) ||
      ::fdatasync(fd) != 0) {
    VORN_LOG(2, 2, "bedrock/storage/image") << "memory image write failed: " << std::strerror(errno);
    failed = true;
    discard();
    return S_STORAGE_ERROR;
  }
  if (fault::fire(fault::image_before_rename)) {  // leaves the finished temporary file, as a crash would
    ::close(fd);
    return S_STORAGE_ERROR;
  }
  ::close(fd);
  fs::path final_path = image_path(dir, version);
  fs::rename(tmp, final_path, ec);
  if (ec) {
    VORN_LOG(2, 2, "bedrock/storage/image") << "memory image rename failed: " << ec.message();
    failed = true;
    fs::remove(tmp, ec);
    return S_STORAGE_ERROR;
  }
  if (!detail::sync_dir(dir)) {
    failed = true;
    return S_STORAGE_ERROR;
  }
  (void)fault::fire(fault::after_commit);  // a kill point only: the image is in place
  return S_OK;
}

STATUS_ENUM open_image_reader(const fs::path& file, uint64_t version, bool any_version,
                              std::unique_ptr<snapshot_reader>& out) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? S_NOT_FOUND : S_STORAGE_ERROR;
  struct stat st {};
  char h[HEADER_SIZE];
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return S_STORAGE_ERROR;
  }
  ssize_t r = read_full(fd, h, HEADER_SIZE);
  if (r < 0) {
    ::close(fd);
    return S_STORAGE_ERROR;
  }
  image_header hd;
  const bool v3 = r == static_cast<ssize_t>(HEADER_SIZE) && std::memcmp(h, HEAD_MAGIC, 8) == 0;
  const bool v2 = r >= static_cast<ssize_t>(OLD_HEADER_SIZE) && std::memcmp(h, HEAD_MAGIC_V2, 8) == 0;
  const bool v1 = r >= static_cast<ssize_t>(OLD_HEADER_SIZE) && std::memcmp(h, HEAD_MAGIC_V1, 8) == 0;
  const size_t head = v3 ? HEADER_SIZE : OLD_HEADER_SIZE;
  bool ok = v1 || v2 || v3;
  if (ok) {
    hd.version = get_le<uint64_t>(h + 8);
    hd.node_width = get_le<uint16_t>(h + 16);
    hd.edge_width = get_le<uint16_t>(h + 18);
    hd.payload_length = get_le<uint64_t>(h + 24);
    if (v3) {
      hd.write_seq = get_le<uint64_t>(h + 32);
      hd.write_seq_known = true;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    ok = (any_version || hd.version == version) && size >= head + TRAILER_SIZE &&
         hd.payload_length == size - head - TRAILER_SIZE;
  }
  if (!ok) {
    ::close(fd);
    return S_MAIN_FILES_ARE_DAMAGED;
  }
  // The stream goes on right after the header (an old header is shorter than what was read).
  if (::lseek(fd, static_cast<off_t>(head), SEEK_SET) != static_cast<off_t>(head)) {
    ::close(fd);
    return S_STORAGE_ERROR;
  }
  auto reader = std::make_unique<file_reader>(fd, hd, head, v1 ? checksum::crc32 : checksum::crc32c);
  if (hd.payload_length == 0) {
    try {
      reader->read(nullptr, 0);  // checks the trailer of an empty payload at once
    } catch (const vorn_exception&) {
      return S_MAIN_FILES_ARE_DAMAGED;
    }
  }
  out = std::move(reader);
  return S_OK;
}

STATUS_ENUM open_newest_image_reader(const fs::path& dir, std::unique_ptr<snapshot_reader>& out) {
  std::error_code ec;
  bool any = false;
  uint64_t newest = 0;
  for (const auto& de : fs::directory_iterator(dir, ec)) {
    uint64_t v = 0;
    if (!parse_image_name(de.path().filename().string(), v)) continue;
    newest = any ? std::max(newest, v) : v;
    any = true;
  }
  if (!any) return S_NOT_FOUND;
  return open_image_reader(image_path(dir, newest), newest, false, out);
}

}  // namespace vorn::graph::storage::image
