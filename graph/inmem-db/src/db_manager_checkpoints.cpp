// Catalogue operations on snapshots, checkpoints and transaction ids, and the export of a graph's
// files.
//
// A checkpoint is a directory the graph's storage makes for a transaction id (a copy of its storage
// files) inside the graph's own directory; the catalogue adds a copy of the memory image of one
// version under its "snapshot" subdirectory, so that the checkpoint alone can bring the graph back.
// The id of the last transaction whose checkpoint is valid is kept whole in the graph's storage under
// "graph.last.transaction".
#include <filesystem>
#include <system_error>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "common/utils/include/uuid_util.h"
#include "graph/inmem-db/src/db_manager_internal.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"

namespace vorn::graph::memdb {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTransactionKey = "graph.last.transaction";
// The checkpoint the catalogue makes for itself (copies of a graph); never recorded as a
// transaction.
constexpr const char* kOwnCheckpoint = "0";
// Room for any form of a transaction id (braced and hyphenated: 38 characters).
constexpr size_t kTransactionCapacity = 64;

bool acceptable_id(const std::string& id) { return id == kOwnCheckpoint || uuid_util::is_transaction_id(id); }

// A text for a log line, its double quotes and backslashes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Puts the image file into dir: a hard link where the file system allows it (the image is never
// written again once in place), a copy otherwise; one more attempt after a failure.
STATUS_ENUM place_image(const fs::path& image, const fs::path& target) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::error_code ec;
    fs::remove(target, ec);
    fs::create_hard_link(image, target, ec);
    if (!ec) return S_OK;
    if (fs::copy_file(image, target, fs::copy_options::overwrite_existing, ec) && !ec) return S_OK;
    VORN_LOG(2, 3, kCatalogueSource) << "copy memory image " << image.string() << " failed: " << ec.message();
  }
  return S_STORAGE_ERROR;
}

// Whether path is dir itself or lies below it, after both are made absolute and their existing
// parts resolved (symbolic links and "..").
bool lies_inside(const fs::path& dir, const fs::path& path) {
  std::error_code ec;
  const fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const fs::path rel = p.lexically_relative(d);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

STATUS_ENUM db_manager::read_transaction_id(storage::storage_interface2& st, std::string& id) {
  char buf[kTransactionCapacity] = {};
  size_t len = 0;
  if (STATUS_ENUM s = st.get_record(kTransactionKey, sizeof buf, buf, &len)) return s;
  if (len > sizeof buf) return S_FILE_CONTENT_ERROR;  // never written by this catalogue
  id.assign(buf, len);
  return S_OK;
}

STATUS_ENUM db_manager::copy_db_snapshot_with_memory_image(const std::string& name, const uint64_t& version,
                                                           fs::path& checkpoint_dir, std::string& image_path,
                                                           const std::string& transaction_id) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!acceptable_id(transaction_id)) return S_INVALID_PARAMETER;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  storage::storage_interface2& st = storage_manager->get_storage(name);

  if (gdi_ptr g = t->find_active(name)) {
    if (g->create_snapshot(version) != S_OK) VORN_LOG(2, 3, kCatalogueSource) << "create_snapshot error!";
    else VORN_LOG(0, 3, kCatalogueSource) << "create snapshot success, graph = " << name;
  } else {
    VORN_LOG(1, 3, kCatalogueSource) << "create snapshot failed, graph = " << name << " is not active.";
  }

  fs::path dir;
  if (STATUS_ENUM s = st.create_checkpoint(dir, transaction_id)) {
    VORN_LOG(2, 3, kCatalogueSource) << "create_checkpoint error!";
    return s;
  }
  checkpoint_dir = dir;
  VORN_LOG(0, 3, kCatalogueSource) << "create_checkpoint success, graph = " << name << ", path = " << dir.string();

  std::error_code ec;
  fs::create_directories(dir / "snapshot", ec);
  if (ec) {
    VORN_LOG(2, 3, kCatalogueSource) << "cannot create " << (dir / "snapshot").string() << ": " << ec.message();
    return S_STORAGE_ERROR;
  }
  std::string image;
  image_path.clear();
  if (st.find_memory_image(version, image) == S_OK) {
    const fs::path target = dir / "snapshot" / fs::path(image).filename();
    if (STATUS_ENUM s = place_image(image, target)) return s;
    image_path = target.string();
  }

  // The checkpoint is complete: it becomes the recorded transaction (an id that is no transaction
  // id, such as the catalogue's own "0", records none).
  const std::string recorded = uuid_util::is_transaction_id(transaction_id) ? transaction_id : std::string();
  if (st.put_record(kTransactionKey, recorded.size(), recorded.data()) != S_OK)
    VORN_LOG(2, 3, kCatalogueSource) << "write transaction id error!";
  VORN_LOG(0, 3, kCatalogueSource) << "complete copy_db_snapshot_with_memory_image, graph = " << name;
  return S_OK;
}

STATUS_ENUM db_manager::create_graph_from_snapshot(const std::string& new_name, const std::string& source_name,
                                                   bool is_readonly, uint64_t version, bool auto_load) {
  if (!initialized) return S_UNINITIALIZED;
  if (STATUS_ENUM s = check_name(new_name)) return s;
  if (STATUS_ENUM s = check_name(source_name)) return s;
  if (storage_mode != storage::RW) return S_NOT_WRITABLE;
  if (!is_stored(source_name, true)) return S_DATABASE_DOES_NOT_EXIST;
  if (is_stored(new_name, true)) return S_ALREADY_EXIST;
  if (t->is_building(new_name)) return S_DUPLICATED;

  fs::path dir;
  std::string image;
  if (STATUS_ENUM s = copy_db_snapshot_with_memory_image(source_name, version, dir, image, kOwnCheckpoint)) return s;
  if (STATUS_ENUM s = storage_manager->create_from_dir(new_name, dir.string())) return s;

  storage::storage_interface2& st = storage_manager->get_storage(new_name);
  graph_info_s info;
  info.db_name = new_name;
  if (STATUS_ENUM s = v2::graph_db_conf::get_graph_infos(info, st)) {
    (void)storage_manager->drop(new_name);  // best effort: the failure being thrown is the answer
    throw vorn_exception(s, "create graph from snapshot failed.");
  }
  if (is_readonly || auto_load) {
    info.read_only = is_readonly;
    info.auto_load = auto_load;
    if (STATUS_ENUM s = v2::graph_db_conf::update_graph_infos(info, st)) {
      (void)storage_manager->drop(new_name);  // best effort: the failure being thrown is the answer
      throw vorn_exception(s, "update graph infos failed, is_readonly = true");
    }
  }
  // The copy and its settings are on disk already (synced writes); finishing adds only the
  // creation mark, which nothing reads back.
  (void)storage_manager->finish_create(new_name);
  return auto_load ? load_graph(new_name, true, false) : S_OK;
}

STATUS_ENUM db_manager::get_graph_checkpoint(const std::string& name, uint64_t& version, fs::path& checkpoint_dir,
                                             std::string& image_path) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  fs::path dir;
  if (STATUS_ENUM s = storage_manager->get_storage(name).find_checkpoint(dir, kOwnCheckpoint)) return s;
  checkpoint_dir = dir;
  const fs::path snap = dir / "snapshot";
  std::error_code ec;
  if (!fs::is_directory(snap, ec)) {
    VORN_LOG(1, 3, kCatalogueSource) << "not find memory image in check files, " << snap.string();
    return S_BACKUP_FILES_ARE_DAMAGED;
  }
  fs::path file;
  for (const auto& entry : fs::directory_iterator(snap)) {
    if (entry.is_regular_file()) {
      file = entry.path();
      break;
    }
  }
  if (file.empty() || file.extension() != ".snp") return S_NO_BACKUP_IMAGES;
  image_path = file.string();
  const std::string stem = file.filename().string();
  if (stem.empty() || stem[0] < '0' || stem[0] > '9') {
    VORN_LOG(2, 3, kCatalogueSource) << "memory image file error, " << stem;
    return S_NO_BACKUP_IMAGES;
  }
  try {
    version = std::stoull(stem, nullptr, 10);
  } catch (const std::exception&) {  // beyond 64 bits
    VORN_LOG(2, 3, kCatalogueSource) << "memory image file error, " << stem;
    return S_NO_BACKUP_IMAGES;
  }
  return S_OK;
}

STATUS_ENUM db_manager::get_graph_checkpoint(const std::string& name, fs::path& checkpoint_dir,
                                             const std::string& transaction_id) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!acceptable_id(transaction_id)) return S_INVALID_PARAMETER;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  return storage_manager->get_storage(name).find_checkpoint(checkpoint_dir, transaction_id);
}

STATUS_ENUM db_manager::remove_graph_checkpoint(const std::string& name, const std::string& transaction_id) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!storage_manager) return S_INTERNAL_SERVER_ERROR;
  if (!acceptable_id(transaction_id)) return S_INVALID_PARAMETER;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  return storage_manager->get_storage(name).remove_checkpoint(transaction_id);
}

STATUS_ENUM db_manager::reset_transaction_id(const std::string& name) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  return storage_manager->get_storage(name).put_record(kTransactionKey, 0, "");
}

STATUS_ENUM db_manager::get_transaction_id(const std::string& name, std::string& transaction_id) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  return read_transaction_id(storage_manager->get_storage(name), transaction_id);
}

STATUS_ENUM db_manager::clean_invalid_transaction(const std::string& name) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  std::string valid;
  if (read_transaction_id(storage_manager->get_storage(name), valid) != S_OK) {
    VORN_LOG(0, 3, kCatalogueSource) << "graph " << name
                                     << " can't read its recorded transaction, no snapshot is deleted.";
    return S_OK;
  }
  VORN_LOG(0, 3, kCatalogueSource) << "graph " << name << " find a valid transaction, id = " << valid;
  std::string graph_dir;
  if (storage_manager->storage_dir(name, graph_dir) != S_OK) return S_OK;
  try {
    for (const auto& entry : fs::directory_iterator(graph_dir)) {
      const std::string id = entry.path().filename().string();
      if (!entry.is_directory() || !uuid_util::is_transaction_id(id) || id == valid) continue;
      VORN_LOG(0, 3, kCatalogueSource) << "graph " << name << " will delete a invalid transaction, id = " << quoted(id);
      fs::remove_all(entry.path());
    }
  } catch (const std::exception& e) {
    VORN_LOG(1, 3, kCatalogueSource) << "clean transactions of graph " << name << " stopped: " << e.what();
  }
  return S_OK;
}

STATUS_ENUM db_manager::export_out_to(const std::string& name, const fs::path& destination) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, false)) return S_DATABASE_DOES_NOT_EXIST;
  // Every directory below the data directory is a store (or one's files): an export there would
  // appear as a new graph, or write into another graph's files.
  std::string data;
  if (storage_manager->data_dir(data) != S_OK || data.empty() || lies_inside(data, destination)) {
    VORN_LOG(1, 3, kCatalogueSource) << "export of graph " << name << " refused: " << destination.string()
                                     << " lies inside the data directory " << data;
    return S_INVALID_PARAMETER;
  }
  return storage_manager->get_storage(name).export_files(destination);
}

}  // namespace vorn::graph::memdb
