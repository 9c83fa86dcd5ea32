// Memory images: writing a snapshot of the tables through storage, restoring the tables from one,
// and rebuilding them from the storage rows.
#include <new>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/store/table_memory.h"
#include "graph/inmem-db/src/v2/image/image_currency.h"
#include "graph/inmem-db/src/v2/image/image_format.h"
#include "graph/inmem-db/src/v2/image/storage_rebuild.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbImagesLog = "graph/inmem-db/src/v2/graph_db";

const char* section_prefix(image::section s) {
  switch (s) {
    case image::section::adj: return "snapshot(adj): graph = ";
    case image::section::node: return "snapshot(node): graph = ";
    case image::section::rel: return "snapshot(rel table): graph = ";
    case image::section::rel_rev: return "snapshot(rel rev table): graph = ";
    case image::section::black_type: return "snapshot(black type): graph = ";
    case image::section::black: return "snapshot(black): graph = ";
    case image::section::tag_type: return "snapshot(tag type): graph = ";
    case image::section::tag: return "snapshot(tag): graph = ";
  }
  return "";
}

// Puts freshly read tables in place of the graph's own.
void install(graph_db& g, image::tables& t) {
  auto& rm = g.rel_manager;
  g.adj.lists.swap(t.adj);
  g.adj.recount();
  rm.all_node_i.bytes().swap(t.nodes.bytes());
  rm.rel_table.rows.swap(t.out_table.rows);
  rm.rel_rev_table.rows.swap(t.in_table.rows);
  settle(rm);
  rm.adjacency.invalidate();
  if (t.black) rm.black_list = std::move(t.black);
  if (t.tags) rm.tag_list = std::move(t.tags);
  // Counts of the replaced tables would be wrong for the new ones: count again when asked.
  rm.all_node_size = COUNT_NOT_KEPT;
  rm.all_edge_size = COUNT_NOT_KEPT;
}

// Whether a restore's status says the image itself cannot be used (missing, damaged, foreign, or
// unreadable), so that the rows can stand in for it.
bool image_unusable(STATUS_ENUM s) {
  return s == S_NOT_FOUND || s == S_MAIN_FILES_ARE_DAMAGED || s == S_FILE_CONTENT_ERROR || s == S_STORAGE_ERROR;
}

// Installs the tables of an accepted image.
void install_image(graph_db& g, image::tables& t) {
  install(g, t);
  auto& rm = g.rel_manager;
  if (!t.keep_adj && t.adj_lists != 0) {
    // The image holds the table: the graph keeps it attached, built from the rows (which give the
    // same lists) when something first reads it.
    rm.defer_adj_table(g.adj);
  } else if (g.adj.lists.empty() && !rm.rel_table.rows.empty()) {
    // A graph saved without an adjacency table must not present an empty one.
    rm.detach_adj_table();
  } else {
    rm.adj_table = &g.adj;
    rm.adj_waiting.store(false, std::memory_order_release);
  }
  g.clear_rebuild_mark();
  g.debug_print_global_stat();
}

// After a successful snapshot the graph's stored inner status says that it has no logs that cannot
// be replayed. Failures here do not undo the snapshot.
void mark_snapshot_taken(graph_db& g) {
  db_inner_status_s inner;
  if (graph_db_conf::get_inner_status(inner, g.store()) != S_OK) return;
  inner.has_non_replayable_logs = 0;
  if (graph_db_conf::update_inner_status(inner, g.store()) == S_OK)
    VORN_LOG(0, 3, kGraphDbImagesLog) << "has_non_replayable_logs -> false";
}

}  // namespace

STATUS_ENUM graph_db::create_snapshot(unsigned long long version) { return take_snapshot(version, false); }

STATUS_ENUM graph_db::take_snapshot(unsigned long long version, bool replace) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (graph_name != "admin" && version == 0)
    VORN_LOG(3, 3, kGraphDbImagesLog) << "memory image version can not equals than 0. " << graph_name;
  uint64_t log_version = 0;
  const STATUS_ENUM have = storage->get_log_version(log_version);
  VORN_LOG(0, 3, kGraphDbImagesLog) << string_util::str_format(
      "start create a snapshot: graph = %s, log_version = %ld, cur_version = %ld", graph_name.c_str(),
      static_cast<long>(version), static_cast<long>(log_version));
  // A store that failed a write takes no image either (it answers 81 for every write).
  if (const STATUS_ENUM f = storage->write_fault()) return log_status(f);
  // Tables that a failed write left apart from storage must not become the image storage trusts.
  if (needs_rebuild) {
    VORN_LOG(2, 3, kGraphDbImagesLog) << "snapshot refused: graph = " << graph_name << ", version = " << version
                                      << ": its tables do not match storage; rebuild the graph first";
    return log_status(S_CREATE_SNAPSHOT_FAILED);
  }
  if (have == S_OK && log_version == version && !replace) {
    // An image of this version exists: it stays when it holds every write of the store, and is
    // replaced by the current tables when storage has moved past it.
    storage::image_header h;
    std::string why = "its file cannot be read";
    const bool readable = image::image_header_of(*storage, version, h) == S_OK;
    if (readable && !image::behind_storage(*storage, h, why)) {
      VORN_LOG(0, 3, kGraphDbImagesLog) << "memory image " << version << " of graph " << graph_name
                                        << " already holds every write; nothing to write";
      return S_OK;
    }
    VORN_LOG(1, 3, kGraphDbImagesLog) << "memory image " << version << " of graph " << graph_name
                                      << " is behind storage (" << why
                                      << "); writing the current tables under the same version";
  }

  // A table still to be built is written as the rows give it (built aside, freed after the write),
  // so the image holds it as every image does.
  graph_db_adj aside;
  const bool waiting = rel_manager.adj_waiting.load(std::memory_order_acquire);
  if (waiting) {
    if (STATUS_ENUM s = rel_manager.fill_adj_table(aside)) return log_status(s);
  }
  const auto& lists = waiting ? aside.lists : adj.lists;
  const image::tables_view view{lists,
                                rel_manager.all_node_i,
                                rel_manager.rel_table,
                                rel_manager.rel_rev_table,
                                rel_manager.black_list.get(),
                                rel_manager.tag_list.get()};
  auto writer = [&](storage::snapshot_writer& w) {
    image::write_image(w, view, [&](image::section s, uint64_t size) {
      VORN_LOG(0, 3, kGraphDbImagesLog) << section_prefix(s) << graph_name << ", version = " << version
                                        << ", current size = " << size;
    });
    VORN_LOG(0, 3, kGraphDbImagesLog) << "complete save a snapshot: graph = " << graph_name << ", version = " << version
                                      << ", total size = " << w.size();
  };
  STATUS_ENUM s;
  // A failed write leaves the previous image in place (storage writes images atomically); the
  // failure is answered with a status rather than an exception escaping to the catalogue.
  try {
    s = storage->write_memory_image(writer, version, 1);
  } catch (const vorn_exception& e) {
    VORN_LOG(2, 3, kGraphDbImagesLog) << "snapshot failed: graph = " << graph_name << ", version = " << version << ", "
                                      << e.what();
    s = e.status() != S_OK ? e.status() : S_CREATE_SNAPSHOT_FAILED;
  } catch (const std::bad_alloc&) {
    s = S_OUT_OF_MEMORY;
  }
  if (s != S_OK) return log_status(s);

  mark_snapshot_taken(*this);
  return S_OK;
}

STATUS_ENUM graph_db::restore_from_snapshot(void* other) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  storage::storage_interface2* st = other ? static_cast<storage::storage_interface2*>(other) : storage;
  uint64_t version = 0;
  if (STATUS_ENUM s = st->get_log_version(version)) return log_status(s);
  std::unique_ptr<storage::snapshot_reader> reader;
  if (STATUS_ENUM s = st->open_memory_image_reader(reader, version)) return log_status(s);
  if (!reader) {
    VORN_LOG(2, 3, kGraphDbImagesLog) << "snapshot reader npe happened!";
    return S_INTERNAL_SERVER_ERROR;
  }
  image::tables t(rel_manager.node_width(), rel_manager.edge_width());
  t.keep_adj = false;  // built from the rows when first asked for
  std::string why;
  STATUS_ENUM s = S_OK;
  // The image is outside input: any damage is answered with a status and the tables stay as they
  // were; nothing of a refused image is installed.
  try {
    s = image::read_image(*reader, reader->header().payload_length, t, why);
    if (s == S_OK) reader->close();
  } catch (const vorn_exception& e) {
    s = e.status() != S_OK ? e.status() : S_FILE_CONTENT_ERROR;
    why = e.what();
  } catch (const std::bad_alloc&) {
    s = S_OUT_OF_MEMORY;
    why = "out of memory";
  }
  if (s != S_OK) {
    VORN_LOG(2, 3, kGraphDbImagesLog) << "memory image refused: graph = " << graph_name << ", version = " << version
                                      << ", " << why;
    return log_status(s);
  }
  install_image(*this, t);
  return S_OK;
}

STATUS_ENUM graph_db::restore_from_snapshot(image::read_ahead& ahead) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  uint64_t current = 0;
  const bool usable = ahead.status == S_OK && ahead.tables && storage->get_log_version(current) == S_OK &&
                      current == ahead.version && ahead.tables->nodes.width() == rel_manager.node_width() &&
                      ahead.tables->out_table.width == rel_manager.edge_width();
  if (!usable) {
    if (ahead.status != S_NOT_FOUND)
      VORN_LOG(1, 3, kGraphDbImagesLog) << "memory image read ahead not used: graph = " << graph_name
                                        << ", version = " << ahead.version
                                        << ", status = " << static_cast<int>(ahead.status) << " " << ahead.why;
    ahead.tables.reset();  // its memory goes before the current image is read
    return restore_from_snapshot(nullptr);
  }
  install_image(*this, *ahead.tables);
  ahead.tables.reset();
  return S_OK;
}

STATUS_ENUM graph_db::restore_current(image::read_ahead& ahead) {
  type_name_cache::on_exit names_changed(edge_names);
  uint64_t version = 0;
  const STATUS_ENUM have = storage->get_log_version(version);
  if (have == S_NOT_FOUND) {
    // No image was ever completed (nor one copied in): the rows hold everything acknowledged.
    ahead.tables.reset();
    VORN_LOG(1, 3, kGraphDbImagesLog) << "graph " << graph_name
                                      << " has no memory image; rebuilding the tables from the storage rows";
    return rebuild_as_image(FIRST_IMAGE_VERSION, nullptr, false);
  }
  if (have != S_OK) return log_status(have);
  storage::image_header h;
  STATUS_ENUM unread = S_OK;
  if (ahead.status == S_OK && ahead.tables && ahead.version == version) h = ahead.header;
  else unread = image::image_header_of(*storage, version, h);
  std::string why;
  if (unread == S_OK && !image::behind_storage(*storage, h, why)) {
    unread = restore_from_snapshot(ahead);
    if (unread == S_OK) return S_OK;
  }
  if (unread != S_OK) {
    // The image is only a faster way to the rows: a damaged or vanished one is rebuilt from them
    // and written afresh under the same version. Failures that a rebuild cannot cure (memory, a
    // store that is closed or no longer the graph's) are answered as they are.
    if (!image_unusable(unread)) return log_status(unread);
    ahead.tables.reset();
    VORN_LOG(1, 3, kGraphDbImagesLog) << "memory image " << version << " of graph " << graph_name
                                      << " cannot be read (code " << status_code(unread)
                                      << "); rebuilding the tables from the storage rows (node tags and the node "
                                         "black list, which only images keep, start empty)";
    return rebuild_as_image(version, nullptr, true);
  }

  // A stale image is never served: the tables come from the rows, and become the image of the
  // same version so that the next load reads them again.
  VORN_LOG(1, 3, kGraphDbImagesLog) << "memory image " << version << " of graph " << graph_name
                                    << " is behind storage (" << why
                                    << "); rebuilding the tables from the storage rows";
  // The black list and the tag lists are kept in images only: those of the stale image stay (node
  // ids never move), sized to the rebuilt node table.
  std::unique_ptr<image::tables> old;
  if (ahead.status == S_OK && ahead.tables && ahead.version == version) {
    old = std::move(ahead.tables);
  } else {
    std::unique_ptr<storage::snapshot_reader> r;
    try {
      if (storage->open_memory_image_reader(r, version) == S_OK && r) {
        old = std::make_unique<image::tables>(0, 0);
        old->keep_adj = false;  // only its black list and tag lists are used
        std::string refused;
        if (image::read_image(*r, r->header().payload_length, *old, refused) != S_OK) old.reset();
      }
    } catch (const vorn_exception& e) {
      old.reset();
      VORN_LOG(1, 3, kGraphDbImagesLog) << "graph " << graph_name << ": the lists of memory image " << version
                                        << " cannot be read: " << e.what();
    } catch (const std::bad_alloc&) {
      old.reset();
    }
  }
  ahead.tables.reset();
  return rebuild_as_image(version, std::move(old), false);
}

STATUS_ENUM graph_db::rebuild_as_image(uint64_t version, std::unique_ptr<image::tables> old, bool replace) {
  graph_schema_s schema;
  schema.db_name = graph_name;
  if (STATUS_ENUM s = get_graph_schema(schema, false)) return log_status(s);
  if (STATUS_ENUM s = restore_from_storage(schema)) return s;
  if (old && old->black) {
    rel_manager.black_list = std::move(old->black);
    rel_manager.enable_node_black_list(true);
  }
  if (old && old->tags) {
    rel_manager.tag_list = std::move(old->tags);
    rel_manager.enable_node_tag_list(true);
  }
  old.reset();
  if (STATUS_ENUM s = take_snapshot(version, replace)) {
    // The tables are right; only the next load has to rebuild them again.
    VORN_LOG(1, 3, kGraphDbImagesLog) << "graph " << graph_name << " rebuilt from storage; its fresh memory image "
                                      << version << " could not be written (code " << status_code(s) << ")";
    return S_OK;
  }
  VORN_LOG(1, 3, kGraphDbImagesLog) << "graph " << graph_name << " rebuilt from storage and written as memory image "
                                    << version;
  return S_OK;
}

STATUS_ENUM graph_db::restore_from_storage(graph_schema_s& schema) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  image::tables t(rel_manager.node_width(), rel_manager.edge_width());
  if (STATUS_ENUM s = utils::rebuild_node_from_storage(schema.node_schema, t.nodes, *storage)) return log_status(s);
  if (STATUS_ENUM s = utils::rebuild_edge_from_storage(schema.edge_schema, t.out_table, t.in_table, *storage))
    return log_status(s);
  // The image tables carry no adjacency lists: keep the graph's own (the rebuild below refills an
  // attached one), and its black list and tag lists.
  t.adj.swap(adj.lists);
  install(*this, t);
  clear_rebuild_mark();
  // Nothing to refill when the adjacency table is detached; both tables were sized alike above.
  (void)rel_manager.rebuild_adj_table(DbEntityDeleteKeep);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
