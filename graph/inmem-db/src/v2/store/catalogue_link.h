// What a graph object needs of the catalogue that built it: the building status recorded for the
// graph's name (86 "Oplog replaying." switches the writes into replay mode) and the two capacity
// settings and the data-file column separator of its configuration.
//
// The graph store does not depend on the catalogue's definition. The catalogue installs its answers
// once at start-up with install_catalogue_link; until then, and for a graph built without a
// catalogue (a null db_manager), there is no replay (status S_NOT_FOUND (3) "Not found.") and the
// capacity settings are the configuration defaults. install_catalogue_link may run while graphs are
// read (the hooks are swapped atomically); the hooks themselves must be thread-safe.
#pragma once
#include <string>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {
class db_manager;
}

namespace vorn::graph::memdb::v2 {

// db.memory.linear.exp.threshold and db.memory.linear.block.size.
struct growth_settings {
  int threshold = 100000000;
  int block = 50000000;
};

struct catalogue_link {
  // Building status of a graph name; S_NOT_FOUND (3) when none is recorded. dbm may be null.
  STATUS_ENUM (*building_status)(const db_manager* dbm, const std::string& graph) = nullptr;
  // The capacity settings of the catalogue's configuration. dbm may be null.
  growth_settings (*growth)(const db_manager* dbm) = nullptr;
  // db.data.import.col.sep of the catalogue's configuration, whole (the importer takes its first
  // character). dbm may be null.
  std::string (*import_separator)(const db_manager* dbm) = nullptr;
};

// Replaces the installed hooks (a default-constructed link removes them).
WEAVE_API void install_catalogue_link(const catalogue_link& link);

WEAVE_API STATUS_ENUM catalogue_building_status(const db_manager* dbm, const std::string& graph);
WEAVE_API growth_settings catalogue_growth(const db_manager* dbm);
// The configured column separator text; "," without a hook.
WEAVE_API std::string catalogue_import_separator(const db_manager* dbm);

}  // namespace vorn::graph::memdb::v2
