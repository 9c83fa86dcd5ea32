// The catalogue's graph copies: receiving a copy from a socket, installing a received directory as
// a graph's store, restoring a graph from a local copy, and restore_graph, which picks the road by
// address.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string.h>

#include "bedrock/log.h"
#include "bedrock/storage/store_files.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/db_manager_internal.h"
#include "graph/inmem-db/src/graph_copy.h"
#include "graph/inmem-db/src/v2/import/scheme_parser.h"

namespace vorn::graph::memdb {

namespace fs = std::filesystem;

namespace {

// A port text: decimal digits only, 1 to 65535; -1 otherwise.
int port_of(const std::string& text) {
  if (text.empty() || text.size() > 5) return -1;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535 ? v : -1;
}

// Whether path lies directly inside dir (both resolved).
bool directly_inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path d = fs::weakly_canonical(dir, ec);
  return !ec && p.parent_path() == d;
}

bool inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path d = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  auto [a, b] = std::mismatch(d.begin(), d.end(), p.begin(), p.end());
  return a == d.end();
}

}  // namespace

STATUS_ENUM db_manager::copy_graph_from_socket(const std::string& name, int socket, uint64_t& log_id,
                                               uint64_t& instance_id, fs::path& staging) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!can_create()) return S_NOT_WRITABLE;
  std::string data;
  if (STATUS_ENUM s = storage_manager->data_dir(data)) return s;
  socket_copy_source src(socket);
  return receive_graph_copy(src, data, name, log_id, instance_id, staging);
}

STATUS_ENUM db_manager::copy_graph_from_socket(const std::string& name, int socket, unsigned long long& log_id,
                                               unsigned long long& instance_id, fs::path& staging) {
  uint64_t l = 0, i = 0;
  const STATUS_ENUM s = copy_graph_from_socket(name, socket, l, i, staging);
  log_id = l;
  instance_id = i;
  return s;
}

STATUS_ENUM db_manager::copy_local_graph_to_storage(const std::string& name, fs::path& directory) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!can_create()) return S_NOT_WRITABLE;
  if (t->is_active(name)) return S_IN_USE;
  if (STATUS_ENUM b = t->building_status(name); b != S_NOT_FOUND) return b;
  if (directory.empty()) return S_INVALID_PARAMETER;
  std::error_code ec;
  std::string data;
  if (STATUS_ENUM s = storage_manager->data_dir(data)) return s;

  fs::path staged = directory;
  const bool received = directly_inside(directory, data) && is_staging_name(directory.filename().string());
  if (!received) {
    // Another graph's store, or anything else inside the data directory, is never moved away.
    if (inside(directory, data)) return S_INVALID_PARAMETER;
    staged = make_staging_dir(data);
    // Only the store's own files, never through a link: a link, device or foreign file refuses all.
    if (STATUS_ENUM s = storage::copy_store_files(directory.string(), staged.string())) {
      VORN_LOG(2, 3, kCatalogueSource) << "cannot copy " << directory.string() << " for graph " << name;
      fs::remove_all(staged, ec);
      release_staging_dir(staged);
      return s == S_NOT_FOUND ? S_INVALID_PARAMETER : s;  // no directory: no store either
    }
  }
  // The storage opens what it installs read-only first, and refuses it (7) before the stored graph
  // is touched when it is no store.
  const STATUS_ENUM s = storage_manager->install_dir(name, staged.string());
  if (s != S_OK) {
    if (!received) {
      fs::remove_all(staged, ec);
      release_staging_dir(staged);
    }
    return s;
  }
  release_staging_dir(staged);  // installed: the directory is the store of name now
  if (!received) fs::remove_all(directory, ec);
  return S_OK;
}

STATUS_ENUM db_manager::restore_one_graph(const std::string& name, const std::string& directory, std::string* why) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!can_create()) return S_NOT_WRITABLE;
  if (is_stored(name, true)) return S_ALREADY_EXIST;
  // Look before touching storage: only the store's own files are copied, a link, device or foreign
  // file refuses the whole copy (7), and the copy must bring a store that opens and its memory
  // image (27).
  const auto damaged = [&](const char* missing) {
    if (why) *why = std::string("no ") + missing + " in " + directory;
    return S_BACKUP_FILES_ARE_DAMAGED;
  };
  std::vector<std::string> files;
  STATUS_ENUM s = storage::list_store_files(directory, files);
  if (s == S_NOT_FOUND) {
    if (why) *why = "no directory " + directory;
    return S_BACKUP_FILES_ARE_DAMAGED;
  }
  if (s != S_OK) return s;
  const bool image =
      std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.rfind("snapshot/", 0) == 0; });
  if (std::find(files.begin(), files.end(), "CURRENT") == files.end()) return damaged("store (CURRENT)");
  if (!image) return damaged("memory image (snapshot/<version>.snp)");
  s = storage::check_store_dir(directory);
  if (s == S_INVALID_PARAMETER) return damaged("store that opens");
  if (s != S_OK) return s;
  s = storage_manager->create_from_dir(name, directory);
  if (s != S_OK) return s;
  s = with_undo([&] { return load_graph(name, true, true); }, [&] { (void)storage_manager->drop(name); });
  if (s == S_OK) {
    VORN_LOG(0, 3, kCatalogueSource) << "restore graph " << name << " success.";
    return S_OK;
  }
  VORN_LOG(2, 3, kCatalogueSource) << "restore graph " << name << " failed.";
  // The copy could not be loaded: it is no graph of this catalogue, and a retry must not be refused.
  (void)storage_manager->drop(name);
  return s;
}

STATUS_ENUM db_manager::restore_graph(const std::string& url, const std::string& name, std::string* why) {
  if (!initialized) return S_UNINITIALIZED;
  if (!can_create()) return S_NOT_WRITABLE;
  url_server_address addr;
  if (scheme_parser::parser(url, addr, why) != 0) return S_INVALID_PARAMETER;
  if (check_name(name) != S_OK) return S_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (STATUS_ENUM s = get_all_graph_names(names, false)) return s;
  if (std::find(names.begin(), names.end(), name) != names.end()) {
    VORN_LOG(2, 3, kCatalogueSource) << "graph has already exists in local.";
    return S_ALREADY_EXIST;
  }
  if (addr.is_file) return restore_one_graph(name, addr.file_path, why);

  const int rpc = port_of(addr.rpc_port), sock = port_of(addr.socket_port);
  in_addr ip{};
  STATUS_ENUM s = S_INVALID_PARAMETER;
  if (rpc > 0 && sock > 0 && ::inet_pton(AF_INET, addr.ip.c_str(), &ip) == 1) {
    try {
      s = pull_remote_graph(addr.ip, rpc, sock, addr.user, addr.password, addr.db_name, name);
      if (s == S_OK) VORN_LOG(0, 3, kCatalogueSource) << "restore graph " << name << " success.";
      else
        VORN_LOG(2, 3, kCatalogueSource) << "restore graph " << name
                                         << " failed. code_msg = " << status_message(s);
    } catch (const std::exception& e) {
      VORN_LOG(2, 3, kCatalogueSource) << "restore graph " << name << " failed. exception = " << e.what();
      if (why) *why = std::string("the transfer from ") + addr.ip + " failed: " + e.what();
      s = S_UNKNOWN;
    }
  } else {
    VORN_LOG(2, 3, kCatalogueSource) << "invalid remote address " << scheme_parser::mask_credentials(url);
    // The fields named hold digits, dots and commas only: never a credential.
    if (why)
      *why = rpc <= 0    ? "the rpc port \"" + addr.rpc_port + "\" is no port number (1 to 65535)"
             : sock <= 0 ? "the socket port \"" + addr.socket_port + "\" is no port number (1 to 65535)"
                         : "the server \"" + addr.ip + "\" is no IPv4 address";
  }
  ::explicit_bzero(addr.password.data(), addr.password.size());
  ::explicit_bzero(addr.user.data(), addr.user.size());
  return s;
}

long db_manager::store_holder(const std::string& name) {
  if (!initialized || check_name(name) != S_OK) return 0;
  return storage_manager->holder(name);
}

std::string db_manager::store_failure(const std::string& name) {
  if (!initialized || check_name(name) != S_OK) return std::string();
  return storage_manager->open_failure(name);
}

}  // namespace vorn::graph::memdb
