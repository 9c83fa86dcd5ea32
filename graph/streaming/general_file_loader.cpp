#include "graph/streaming/general_file_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/streaming/row_scanner.h"

namespace vorn::graph::streaming::file {

namespace {

constexpr const char* kGeneralFileLoaderLog = "graph/streaming/general_file_loader";
constexpr int kModule = 3;
constexpr size_t kEncodingWindow = 4096;
constexpr size_t kMinBlock = 16;

// An open descriptor, closed on every path.
class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens for reading; on failure logs errno (an error record, never the host's standard output)
// and throws S_FILE_INACCESSIBLE (19).
int open_or_throw(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string msg = errno_message();
    VORN_LOG(2, kModule, kGeneralFileLoaderLog) << "errno message: " << msg;
    throw vorn_exception(S_FILE_INACCESSIBLE, path + " is not exist!!");
  }
  return fd;
}

// Reads until n bytes came or the file ended (from the file offset, or with pread from byte `at`
// when at is given); returns the count. A failing read throws S_FILE_INACCESSIBLE (19).
size_t read_full(int fd, char* buf, size_t n, const std::string& path, int64_t at = -1) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = at < 0 ? ::read(fd, buf + got, n - got)
                       : ::pread(fd, buf + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw vorn_exception(S_FILE_INACCESSIBLE,
                           "read failed: file_name = " + path + ", " + errno_message());
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// The read buffer of a whole-file scan: most bytes, or less for a smaller regular file (its size
// and one more byte, which finds the end in the first read), so that a scan of a small file does
// not map and unmap a large buffer.
size_t scan_piece(int fd, size_t most) {
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < 0) return most;
  return std::min(most, std::max<size_t>(static_cast<size_t>(sb.st_size) + 1, 4096));
}

// One block of the file on its way through the pipeline. Blocks are recycled, so the byte buffer,
// the cell tables and the string cells' capacity are reused from one block to the next.
struct block {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t begin = 0;  // first byte of the block's rows
  size_t end = 0;    // just past the last byte of its rows (a line end or the end of the file)
  uint64_t first_row = 0;
  size_t row_cnt = 0;
  uint64_t padded = 0, cut = 0;            // irregular rows of the block
  bool first_padded = false, first_cut = false;  // whether its first row is one of them
  // Row k's output cells at [k * width, (k + 1) * width): views of `bytes` or of `spill`.
  std::vector<std::string_view> cells;
  std::vector<std::string_view> in;  // one row's input cells when output positions rearrange them
  std::string spill;                 // quoted values that are not one run of the block's bytes
  std::vector<std::vector<std::string>> rows;  // the cells as strings, for the string callbacks

  void reserve(size_t n) {
    if (n <= capacity) return;
    std::unique_ptr<char[]> fresh(new char[n]);
    bytes = std::move(fresh);
    capacity = n;
  }
  // Grows keeping the first `keep` bytes.
  void grow(size_t n, size_t keep) {
    std::unique_ptr<char[]> fresh(new char[n]);
    if (keep) std::memcpy(fresh.get(), bytes.get(), keep);
    bytes = std::move(fresh);
    capacity = n;
  }
};

// State of one load, touched by the serial stages only (reading; numbering).
struct reader_state {
  int fd = -1;
  bool eof = false;
  bool first = true;
  std::string carry;  // a row begun at the end of the previous block
  uint64_t next_row = 0;
  uint64_t bytes_done = 0;
  uint64_t padded = 0, cut = 0;  // irregular rows (see row_shapes)
  std::chrono::steady_clock::time_point start, last_report;
  uint64_t last_rows = 0, last_bytes = 0;
  bool reported = false;  // a progress record was logged
};

void check_encoding(const std::string& path) {
  FileEncoding enc = general_file_loader::get_file_encoding(path);
  switch (enc) {
    case FileEncoding::Ascii:
    case FileEncoding::Utf8:
    case FileEncoding::Utf8Bom:
      return;
    case FileEncoding::NonPrintable:
      throw vorn_exception(S_UNSUPPORTED, string_util::str_format(
                                              "Non-printable character detected: file_name = %s",
                                              path.c_str()));
    default:
      throw vorn_exception(
          S_UNSUPPORTED,
          string_util::str_format(
              "unsupported file encoding(UTF-8 is recommended): file_name = %s, encoding = %s",
              path.c_str(), general_file_loader::get_encoding_name(enc).c_str()));
  }
}

void log_progress(reader_state& st, const std::string& label, bool final_record) {
  auto now = std::chrono::steady_clock::now();
  double total_s = std::chrono::duration<double>(now - st.start).count();
  double span_s = std::chrono::duration<double>(now - st.last_report).count();
  double rows_rate = span_s > 0 ? static_cast<double>(st.next_row - st.last_rows) / span_s : 0;
  double mb_rate = span_s > 0 ? static_cast<double>(st.bytes_done - st.last_bytes) / span_s / 1e6 : 0;
  VORN_LOG(0, kModule, kGeneralFileLoaderLog)
      << (final_record ? "loaded " : "loading ") << label << ": " << st.next_row << " rows, "
      << string_util::str_format("%.1f", st.bytes_done / 1e6) << " MB in " << string_util::str_format("%.1f", total_s)
      << " s (" << string_util::str_format("%.0f", rows_rate) << " rows/s, " << string_util::str_format("%.1f", mb_rate)
      << " MB/s)";
  st.reported = true;
  st.last_report = now;
  st.last_rows = st.next_row;
  st.last_bytes = st.bytes_done;
}

}  // namespace

std::string errno_message() {
  switch (errno) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case ESRCH: return "No such process";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case ENXIO: return "Device not configured";
    case E2BIG: return "Argument list too long";
    case ENOEXEC: return "Exec format error";
    case EBADF: return "Bad file descriptor";
    case ECHILD: return "No child processes";
    case EDEADLK: return "Resource deadlock avoided";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EFAULT: return "Bad address";
    case ENOTBLK: return "Block device required";
    case EBUSY: return "Device / Resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Cross-device link";
    case ENODEV: return "Operation not supported by device";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case ENOTTY: return "Inappropriate ioctl for device";
    case ETXTBSY: return "Text file busy";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EMLINK: return "Too many links";
    case EPIPE: return "Broken pipe";
    case EDOM: return "Numerical argument out of domain";
    case ERANGE: return "Result too large";
    case EAGAIN: return "Resource temporarily unavailable";
    case EINPROGRESS: return "Operation now in progress";
    case EALREADY: return "Operation already in progress";
    case ENOTSOCK: return "Socket operation on non-socket";
    case EDESTADDRREQ: return "Destination address required";
    case EMSGSIZE: return "Message too long";
    case EPROTOTYPE: return "Protocol wrong type for socket";
    case ENOPROTOOPT: return "Protocol not available";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case ESOCKTNOSUPPORT: return "Socket type not supported";
    case EOPNOTSUPP: return "Operation not supported";
    case EPFNOSUPPORT: return "Protocol family not supported";
    case EAFNOSUPPORT: return "Address family not supported by protocol family";
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Can't assign requested address";
    case ENETDOWN: return "Network is down";
    case ENETUNREACH: return "Network is unreachable";
    case ENETRESET: return "Network dropped connection on reset";
    case ECONNABORTED: return "Software caused connection abort";
    case ECONNRESET: return "Connection reset by peer";
    case ENOBUFS: return "No buffer space available";
    case EISCONN: return "Socket is already connected";
    case ENOTCONN: return "Socket is not connected";
    case ESHUTDOWN: return "Can't send after socket shutdown";
    case ETOOMANYREFS: return "Too many references: can't splice";
    case ETIMEDOUT: return "Operation timed out";
    case ECONNREFUSED: return "Connection refused";
    case ELOOP: return "Too many levels of symbolic links";
    case ENAMETOOLONG: return "File name too long";
    case EHOSTDOWN: return "Host is down";
    case EHOSTUNREACH: return "No route to host";
    case ENOTEMPTY: return "Directory not empty";
    case EUSERS: return "Too many users";
    case EDQUOT: return "Disc quota exceeded";
    case ESTALE: return "Stale NFS file handle";
    case EREMOTE: return "Too many levels of remote in path";
    case ENOLCK: return "No locks available";
    case ENOSYS: return "Function not implemented";
    default: return "unknown";
  }
}

bool general_file_loader::is_printable(const char* data, uint64_t len) {
  for (uint64_t i = 0; i < len; ++i) {
    if (scan::is_control_byte(static_cast<unsigned char>(data[i]))) return false;
  }
  return true;
}

std::string general_file_loader::get_encoding_name(FileEncoding e) {
  switch (e) {
    case FileEncoding::Ascii: return "ASCII";
    case FileEncoding::Utf8: return "UTF8";
    case FileEncoding::Utf8Bom: return "UTF8-BOM";
    case FileEncoding::Utf16Le: return "UTF16-LE";
    case FileEncoding::Utf16Be: return "UTF16-BE";
    default: return "Unknown";
  }
}

FileEncoding general_file_loader::get_file_encoding(const std::string& path) {
  fd_guard fd(open_or_throw(path));
  char buf[kEncodingWindow];
  size_t n = read_full(fd.get(), buf, sizeof buf, path);
  return scan::classify_encoding(buf, n);
}

namespace {

// Regular files from this size up are counted in pieces read in parallel. A piece is small enough
// that each worker's buffer stays in its cache and costs few first-touch page faults.
constexpr uint64_t kParallelCountBytes = uint64_t{8} << 20;
constexpr uint64_t kCountPiece = uint64_t{512} << 10;

// The rows of the first `size` bytes of the regular file open at fd, counted by the workers in
// pieces: the rows that end in a piece (a line-end byte after a byte that is not one; the byte
// before the piece is read with it), plus a last row without a line end. False when the file
// turned out shorter than size.
bool count_in_pieces(int fd, uint64_t size, const std::string& path, uint64_t& rows) {
  char head[3];
  const size_t got = read_full(fd, head, static_cast<size_t>(std::min<uint64_t>(3, size)), path, 0);
  const uint64_t start = scan::bom_length(head, got);
  const uint64_t pieces = (size - start + kCountPiece - 1) / kCountPiece;
  tbb::enumerable_thread_specific<std::unique_ptr<char[]>> bufs(
      [] { return std::unique_ptr<char[]>(new char[kCountPiece + 1]); });
  std::atomic<bool> short_read{false};
  char last = '\n';  // the file's last byte
  rows = tbb::parallel_reduce(
      tbb::blocked_range<uint64_t>(0, pieces, 1), uint64_t{0},
      [&](const tbb::blocked_range<uint64_t>& r, uint64_t acc) {
        char* buf = bufs.local().get();
        for (uint64_t p = r.begin(); p != r.end(); ++p) {
          const uint64_t b = start + p * kCountPiece, e = std::min(size, b + kCountPiece);
          const uint64_t from = b > start ? b - 1 : b;
          const size_t want = static_cast<size_t>(e - from);
          if (read_full(fd, buf, want, path, static_cast<int64_t>(from)) != want) {
            short_read.store(true, std::memory_order_relaxed);
            continue;
          }
          const char* d = buf + (b - from);
          bool in_row = from < b && !scan::is_line_end(buf[0]);
          acc += scan::count_rows(d, static_cast<size_t>(e - b), in_row, false);
          if (e == size) last = d[e - b - 1];
        }
        return acc;
      },
      std::plus<uint64_t>());
  if (short_read.load()) return false;
  if (!scan::is_line_end(last)) ++rows;
  return true;
}

}  // namespace

void general_file_loader::count_file_rows(const std::string& path, uint64_t& rows) {
  fd_guard fd(open_or_throw(path));
  struct stat sb {};
  if (::fstat(fd.get(), &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_size) >= kParallelCountBytes &&
      count_in_pieces(fd.get(), static_cast<uint64_t>(sb.st_size), path, rows)) {
    return;
  }
  const size_t kPiece = scan_piece(fd.get(), 1u << 20);
  std::unique_ptr<char[]> buf(new char[kPiece]);
  uint64_t count = 0;
  bool in_row = false;
  bool first = true;
  while (true) {
    size_t n = read_full(fd.get(), buf.get(), kPiece, path);
    bool eof = n < kPiece;
    size_t skip = first ? scan::bom_length(buf.get(), n) : 0;
    first = false;
    count += scan::count_rows(buf.get() + skip, n - skip, in_row, eof);
    if (eof) break;
  }
  rows = count;
}

bool general_file_loader::get_first_line(std::string& line, const std::string& path) {
  std::vector<std::string> rows;
  if (!get_first_rows(rows, path, 1)) return false;
  line = rows.empty() ? std::string() : std::move(rows.front());
  return true;
}

namespace {

// Calls fn(index, text) for rows 0, 1, ... of the file (byte-order mark skipped) until fn returns
// false or the file ends. False when the file cannot be opened.
template <class Fn>
bool walk_rows(const std::string& path, Fn&& fn) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return false;
  fd_guard fd(raw);
  const size_t kPiece = scan_piece(fd.get(), 64 * 1024);
  std::unique_ptr<char[]> buf(new char[kPiece]);
  std::string cur;
  uint64_t index = 0;
  bool first = true;
  bool in_row = false;
  while (true) {
    const size_t got = read_full(fd.get(), buf.get(), kPiece, path);
    size_t i = first ? scan::bom_length(buf.get(), got) : 0;
    first = false;
    while (i < got) {
      if (scan::is_line_end(buf[i])) {
        if (in_row && !fn(index++, cur)) return true;
        cur.clear();
        in_row = false;
        ++i;
        continue;
      }
      size_t b = i;
      while (i < got && !scan::is_line_end(buf[i])) ++i;
      cur.append(buf.get() + b, i - b);
      in_row = true;
    }
    if (got < kPiece) break;  // the file ended
  }
  if (in_row) fn(index, cur);  // a last row without a line end
  return true;
}

}  // namespace

bool general_file_loader::get_first_rows(std::vector<std::string>& rows, const std::string& path, size_t n) {
  std::vector<std::string> out;
  if (n == 0) {
    rows.clear();
    return ::access(path.c_str(), R_OK) == 0;
  }
  if (!walk_rows(path, [&](uint64_t, std::string& text) {
        out.push_back(std::move(text));
        return out.size() < n;
      })) {
    return false;
  }
  rows = std::move(out);
  return true;
}

bool general_file_loader::get_row(std::string& line, const std::string& path, uint64_t row) {
  bool found = false;
  std::string text;
  if (!walk_rows(path, [&](uint64_t index, std::string& cur) {
        if (index < row) return true;
        text = std::move(cur);
        found = true;
        return false;
      })) {
    return false;
  }
  if (found) line = std::move(text);
  return found;
}

uint32_t general_file_loader::get_row_width(const std::string& path, uint64_t row, char sep,
                                            const std::vector<ColumnType>* kinds, uint32_t column_cnt) {
  std::string line;
  if (!get_row(line, path, row)) return 0;
  const ColumnType* k = kinds && kinds->size() == column_cnt ? kinds->data() : nullptr;
  return scan::row_width(line, sep, k, column_cnt);
}

uint64_t general_file_loader::line_of_row(const std::string& path, uint64_t row) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return 0;
  fd_guard fd(raw);
  const size_t kPiece = scan_piece(fd.get(), 1u << 20);
  std::unique_ptr<char[]> buf(new char[kPiece]);
  uint64_t line = 1, rows = 0;
  bool in_row = false, after_cr = false, first = true;
  while (true) {
    size_t got = 0;
    try {
      got = read_full(fd.get(), buf.get(), kPiece, path);
    } catch (const vorn_exception&) {
      return 0;
    }
    size_t i = first ? scan::bom_length(buf.get(), got) : 0;
    first = false;
    for (; i < got; ++i) {
      const char c = buf[i];
      if (c == '\r') {
        ++line;
        after_cr = true;
        in_row = false;
      } else if (c == '\n') {
        if (!after_cr) ++line;  // CR LF ends one line
        after_cr = false;
        in_row = false;
      } else {
        after_cr = false;
        if (!in_row) {
          if (rows == row) return line;
          ++rows;
          in_row = true;
        }
      }
    }
    if (got < kPiece) return 0;
  }
}

namespace {

// The options both positional forms name.
load_options positional_options(uint32_t column_cnt, char sep, const std::vector<int32_t>* output_pos,
                                const std::vector<ColumnType>* column_types, bool ordered) {
  load_options opt;
  opt.column_cnt = column_cnt;
  opt.sep = sep;
  opt.output_pos = output_pos;
  opt.column_types = column_types;
  opt.ordered = ordered;
  return opt;
}

}  // namespace

uint64_t general_file_loader::load_file_data_v2(const std::string& path, const row_callback& cb,
                                                uint32_t column_cnt, char sep,
                                                const std::vector<int32_t>* output_pos,
                                                const std::vector<ColumnType>* column_types,
                                                bool skip_header, bool ordered) {
  load_options opt = positional_options(column_cnt, sep, output_pos, column_types, ordered);
  opt.skip_header = skip_header;
  return load(path, cb, opt);
}

uint64_t general_file_loader::load_file_data(const std::string& path, const row_callback& cb,
                                             uint32_t column_cnt, char sep,
                                             const std::vector<int32_t>* output_pos,
                                             const std::vector<ColumnType>* column_types,
                                             bool ordered) {
  load_options opt = positional_options(column_cnt, sep, output_pos, column_types, ordered);
  opt.check_encoding = false;
  opt.skip_bom = false;
  opt.all_plain = true;
  return load(path, cb, opt);
}

namespace {

// The options a load refuses before it opens the file.
void check_load_options(const std::string& path, const load_options& opt) {
  if (scan::is_line_end(opt.sep)) {
    throw vorn_exception(S_INVALID_PARAMETER, "invalid separator: a line end cannot separate cells");
  }
  if (opt.column_cnt > MAX_COLUMNS) {
    throw vorn_exception(S_INVALID_PARAMETER,
                         string_util::str_format("too many columns: %u (a row is read with at most %u cells): %s",
                                                 opt.column_cnt, MAX_COLUMNS, path.c_str()));
  }
}

// How a load cuts its rows: each input column's kind and the widths that make a row irregular.
struct row_plan {
  std::vector<ColumnType> kinds;
  uint32_t first_width = 0;  // fields of row 0
  uint32_t wide = 0;         // a row with more fields than this (and than the cells read) is cut
};

row_plan plan_rows(const std::string& path, const load_options& opt) {
  const uint32_t column_cnt = opt.column_cnt;
  row_plan plan;
  if (opt.output_pos) {
    for (int32_t p : *opt.output_pos) {
      if (p >= 0 && static_cast<uint32_t>(p) >= column_cnt) {
        throw vorn_exception(S_INTERNAL_SERVER_ERROR, "output_pos has invalid position, column_cnt = " +
                                                          std::to_string(column_cnt));
      }
    }
  }
  if (opt.all_plain) {
    plan.kinds.assign(column_cnt, ColumnType::Plain);
  } else if (opt.column_types) {
    if (opt.column_types->size() != column_cnt) {
      throw vorn_exception(S_INVALID_PARAMETER, "mismatch size: column_types");
    }
    plan.kinds = *opt.column_types;
    for (size_t i = 0; i < plan.kinds.size(); ++i) {
      int32_t k = static_cast<int32_t>(plan.kinds[i]);
      if (k < 0 || k > static_cast<int32_t>(ColumnType::Array)) {
        throw vorn_exception(S_INVALID_PARAMETER,
                             string_util::str_format("invalid column type %d of column %zu", k, i));
      }
    }
  } else {
    plan.kinds.assign(column_cnt, ColumnType::Auto);
  }
  // Rows wider than the first row (and than the cells read) are counted: row 0 sets the width the
  // file's rows are expected to have.
  plan.first_width = general_file_loader::get_row_width(path, 0, opt.sep, &plan.kinds, column_cnt);
  plan.wide = std::max(plan.first_width, column_cnt);
  return plan;
}

// One streaming pass over an open file: the four stages of the pipeline (see the header) over
// the blocks it owns. The serial stages alone touch `st`.
class file_load {
 public:
  file_load(const std::string& path, int fd, const row_callback& cb, const load_options& opt, const row_plan& plan)
      : path_(path),
        cb_(cb),
        opt_(opt),
        plan_(plan),
        label_(opt.progress_label.empty() ? path : opt.progress_label),
        block_bytes_(std::max(opt.block_bytes, kMinBlock)) {
    st_.fd = fd;
    st_.start = st_.last_report = std::chrono::steady_clock::now();
  }

  // Runs the pipeline to the end of the file; an exception of a stage or the callback stops it.
  void run() {
    const int workers = tbb::this_task_arena::max_concurrency();
    const size_t tokens = static_cast<size_t>(2 * std::max(workers, 1) + 2);
    tbb::task_group_context ctx;
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, block*>(tbb::filter_mode::serial_in_order,
                                       [this](tbb::flow_control& fc) { return read(fc); }) &
            tbb::make_filter<block*, block*>(tbb::filter_mode::parallel, [this](block* b) { return split(b); }) &
            tbb::make_filter<block*, block*>(tbb::filter_mode::serial_in_order,
                                             [this](block* b) { return number(b); }) &
            tbb::make_filter<block*, void>(
                opt_.ordered ? tbb::filter_mode::serial_in_order : tbb::filter_mode::parallel,
                [this](block* b) { deliver(b); }),
        ctx);
  }

  // After run(): the count check, the closing progress record and the irregular rows. Returns the
  // rows produced (the header row included).
  uint64_t finish() {
    if (opt_.expected_rows != NO_ROW_LIMIT && st_.next_row != opt_.expected_rows) {
      throw vorn_exception(S_SIZE_MISMATCH,
                           string_util::str_format("file changed while it was read: %llu rows counted, %llu read: %s",
                                                   static_cast<unsigned long long>(opt_.expected_rows),
                                                   static_cast<unsigned long long>(st_.next_row), path_.c_str()));
    }
    if (st_.reported) log_progress(st_, label_, true);  // a long load also reports its end
    report_irregular_rows();
    return st_.next_row;
  }

 private:
  // Reading stage: fill a block with whole rows; a row cut by the end of the buffer moves on to
  // the next block, and a row longer than the buffer makes the buffer grow.
  block* read(tbb::flow_control& fc) {
    if (st_.eof && st_.carry.empty()) {
      fc.stop();
      return nullptr;
    }
    block* b = nullptr;
    if (!idle_.try_pop(b)) {
      owned_.push_back(std::make_unique<block>());
      b = owned_.back().get();
    }
    size_t cap = std::max(block_bytes_, st_.carry.size() + block_bytes_ / 2);
    b->reserve(cap);
    cap = b->capacity;
    size_t n = st_.carry.size();
    if (n) std::memcpy(b->bytes.get(), st_.carry.data(), n);
    st_.carry.clear();
    size_t begin = 0, cut = 0;
    while (true) {
      if (!st_.eof) {
        size_t want = cap - n;
        size_t got = read_full(st_.fd, b->bytes.get() + n, want, path_);
        n += got;
        if (got < want) st_.eof = true;
      }
      if (st_.first && (st_.eof || n >= 3)) {
        begin = opt_.skip_bom ? scan::bom_length(b->bytes.get(), n) : 0;
        st_.first = false;
      }
      if (st_.eof) {
        cut = n;
        break;
      }
      cut = begin + scan::cut_point(b->bytes.get() + begin, n - begin);
      if (cut > begin) break;
      b->grow(cap * 2, n);  // no line end in the whole buffer: a long row
      cap = b->capacity;
    }
    st_.carry.assign(b->bytes.get() + cut, n - cut);
    st_.bytes_done += n - st_.carry.size();
    b->begin = begin;
    b->end = cut;
    return b;
  }

  // Splitting stage: rows into cells, on every worker. Cells are views of the block; a load that
  // hands rows on as strings gets them here too, on the same worker.
  block* split(block* b) const {
    const uint32_t column_cnt = opt_.column_cnt;
    const ColumnType* kinds = plan_.kinds.data();
    const size_t width = out_width();
    size_t k = 0;
    b->padded = b->cut = 0;
    b->first_padded = b->first_cut = false;
    // No row appends more to the spill than its own length: room for the whole block keeps every
    // view into it valid.
    b->spill.clear();
    b->spill.reserve(b->end - b->begin);
    if (b->in.size() < column_cnt) b->in.resize(column_cnt);
    // Counts the row's irregularity; a row with fields past the cells read is measured whole only
    // when the first row is wider than those cells.
    auto note = [&](std::string_view row, const scan::row_shape& shape) {
      const bool padded = shape.fields < column_cnt;
      bool cut = false;
      if (shape.rest != std::string_view::npos) {
        cut = plan_.first_width <= column_cnt ||
              uint64_t{shape.fields} + scan::count_fields(row.substr(shape.rest), opt_.sep) > plan_.wide;
      }
      b->padded += padded;
      b->cut += cut;
      if (k == 1) {
        b->first_padded = padded;
        b->first_cut = cut;
      }
    };
    scan::for_each_row(b->bytes.get() + b->begin, b->end - b->begin, [&](std::string_view row) {
      if ((k + 1) * width > b->cells.size()) b->cells.resize(std::max(2 * b->cells.size(), (k + 1) * width));
      std::string_view* out = b->cells.data() + k * width;
      ++k;
      if (!opt_.output_pos) {
        note(row, scan::split_row_views(row, opt_.sep, kinds, column_cnt, out, b->spill));
        return;
      }
      note(row, scan::split_row_views(row, opt_.sep, kinds, column_cnt, b->in.data(), b->spill));
      const std::vector<int32_t>& pos = *opt_.output_pos;
      for (size_t j = 0; j < width; ++j) out[j] = pos[j] < 0 ? std::string_view() : b->in[pos[j]];
    });
    b->row_cnt = k;
    if (!opt_.block_cells) {
      for (size_t r = 0; r < k; ++r) {
        if (r == b->rows.size()) b->rows.emplace_back();
        std::vector<std::string>& out = b->rows[r];
        out.resize(width);
        const std::string_view* cells = b->cells.data() + r * width;
        for (size_t j = 0; j < width; ++j) out[j].assign(cells[j]);
      }
    }
    return b;
  }

  // Cells per row handed on: one per output position, or the input columns.
  size_t out_width() const { return opt_.output_pos ? opt_.output_pos->size() : opt_.column_cnt; }

  // Numbering stage: row indexes in file order, the bound the caller's tables allow, progress.
  block* number(block* b) {
    b->first_row = st_.next_row;
    st_.next_row += b->row_cnt;
    st_.padded += b->padded;
    st_.cut += b->cut;
    if (opt_.skip_header && b->first_row == 0 && b->row_cnt > 0) {  // the header is not a data row
      st_.padded -= b->first_padded;
      st_.cut -= b->first_cut;
    }
    if (st_.next_row > opt_.expected_rows) {
      throw vorn_exception(S_SIZE_MISMATCH,
                           string_util::str_format("file changed while it was read: more than %llu rows: %s",
                                                   static_cast<unsigned long long>(opt_.expected_rows), path_.c_str()));
    }
    if (std::chrono::steady_clock::now() - st_.last_report >= opt_.progress_every) {
      log_progress(st_, label_, false);
    }
    return b;
  }

  // Delivering stage: each row to the callback; the block goes back to the reader.
  void deliver(block* b) {
    // The header, when skipped, is the first row of the file's first block.
    const size_t k = opt_.skip_header && b->first_row == 0 && b->row_cnt > 0 ? 1 : 0;
    if (b->row_cnt > k) {
      const size_t n = b->row_cnt - k;
      const uint64_t first = b->first_row + k;
      if (opt_.block_cells) {
        const size_t width = out_width();
        opt_.block_cells(b->cells.data() + k * width, width, n, first);
      } else if (opt_.block_rows) {
        opt_.block_rows(b->rows.data() + k, n, first);
      } else {
        for (size_t i = 0; i < n; ++i) cb_(b->rows[k + i], first + i);
      }
    }
    idle_.push(b);
  }

  // Warnings for the rows that were padded or cut, and the counts for the caller who asked.
  void report_irregular_rows() const {
    const uint64_t data_rows = opt_.skip_header && st_.next_row > 0 ? st_.next_row - 1 : st_.next_row;
    const std::string what = opt_.progress_label.empty() ? path_ : opt_.progress_label + " (" + path_ + ")";
    if (st_.padded) {
      VORN_LOG(1, kModule, kGeneralFileLoaderLog) << string_util::str_format(
          "%s: %llu of %llu rows have fewer than the %u cells read; their missing cells were read as empty",
          what.c_str(), static_cast<unsigned long long>(st_.padded), static_cast<unsigned long long>(data_rows),
          opt_.column_cnt);
    }
    if (st_.cut) {
      VORN_LOG(1, kModule, kGeneralFileLoaderLog) << string_util::str_format(
          "%s: %llu of %llu rows have more cells than the first row (%u); cells past the %u read were dropped",
          what.c_str(), static_cast<unsigned long long>(st_.cut), static_cast<unsigned long long>(data_rows),
          plan_.first_width, opt_.column_cnt);
    }
    if (opt_.shapes) {
      opt_.shapes->padded = st_.padded;
      opt_.shapes->cut = st_.cut;
      opt_.shapes->first_width = plan_.first_width;
    }
  }

  const std::string& path_;
  const row_callback& cb_;
  const load_options& opt_;
  const row_plan& plan_;
  const std::string& label_;
  const size_t block_bytes_;
  reader_state st_;
  // Blocks are owned here (so a cancelled pipeline leaks nothing) and recycled through `idle_`.
  std::vector<std::unique_ptr<block>> owned_;
  tbb::concurrent_queue<block*> idle_;
};

}  // namespace

uint64_t general_file_loader::load(const std::string& path, const row_callback& cb, const load_options& opt) {
  check_load_options(path, opt);
  if (opt.check_encoding) check_encoding(path);
  fd_guard fd(open_or_throw(path));
  const row_plan plan = plan_rows(path, opt);
  file_load pass(path, fd.get(), cb, opt, plan);
  pass.run();
  return pass.finish();
}

}  // namespace vorn::graph::streaming::file
