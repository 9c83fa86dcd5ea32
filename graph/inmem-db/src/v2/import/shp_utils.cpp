#include "graph/inmem-db/src/v2/import/shp_utils.h"

#include <shapefil.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/records/property_type.h"

namespace vorn::graph::memdb::v2 {

namespace {
constexpr const char* kShpUtilsLog = "graph/inmem-db/src/v2/shp_utils";
constexpr int kModule = 3;
}  // namespace

struct shp_handle {
  SHPHandle shp = nullptr;
  DBFHandle dbf = nullptr;

  ~shp_handle() { close(); }
  void close() {
    if (shp) SHPClose(shp);
    if (dbf) DBFClose(dbf);
    shp = nullptr;
    dbf = nullptr;
  }
  bool open(const std::string& path, const std::string& file_name) {
    close();
    std::string base = path + file_name;
    shp = SHPOpen((base + ".shp").c_str(), "rb");
    dbf = DBFOpen((base + ".dbf").c_str(), "rb");
    return shp != nullptr && dbf != nullptr;
  }
};

shp_importer::shp_importer() = default;
shp_importer::~shp_importer() = default;

bool shp_importer::open(const std::string& path, const std::string& file_name) {
  h_ = std::make_unique<shp_handle>();
  return h_->open(path, file_name);
}

bool shp_importer::is_opened() const { return h_ != nullptr; }

int32_t shp_importer::get_record_cnt() const {
  if (!h_ || !h_->shp) return 0;
  int entities = 0, type = 0;
  SHPGetInfo(h_->shp, &entities, &type, nullptr, nullptr);
  return entities;
}

int32_t shp_importer::get_dbf_record_cnt() const {
  return (h_ && h_->dbf) ? DBFGetRecordCount(h_->dbf) : 0;
}

int32_t shp_importer::get_field_cnt() const {
  return (h_ && h_->dbf) ? DBFGetFieldCount(h_->dbf) : 0;
}

bool shp_importer::check_prop(const std::vector<entity_property_i>& props,
                              const std::vector<int32_t>& field_pos,
                              std::vector<int32_t>& field_types, std::string& err_msg) const {
  if (props.size() != field_pos.size()) {
    err_msg = "property size mismatch.";
    return false;
  }
  field_types.assign(props.size(), SHP_FIELD_INVALID);
  const int32_t fields = get_field_cnt();
  for (size_t i = 0; i < props.size(); ++i) {
    const int32_t f = field_pos[i];
    if (f < 0 || f >= fields) continue;  // no attribute field for this property
    const int32_t t = DBFGetFieldInfo(h_->dbf, f, nullptr, nullptr, nullptr);
    const char* field_word = nullptr;
    EntityPropertyType need = Unknown;
    switch (t) {
      case SHP_FIELD_STRING: field_word = "String"; need = String; break;
      case SHP_FIELD_INTEGER: field_word = "Integer"; need = Int32; break;
      case SHP_FIELD_DOUBLE: field_word = "Double"; need = Float64; break;
      default:
        err_msg = "unsupported field type.";
        return false;
    }
    if (props[i].type != need) {
      err_msg = string_util::str_format(
          "property type mismatch on field(%d) -> prop(%s): field_type = %s, prop_type = %s.", f,
          props[i].name.c_str(), field_word, std::string(property_type_word(props[i].type)).c_str());
      return false;
    }
    field_types[i] = t;
  }
  return true;
}

bool shp_importer::import_shp_lonlat(int32_t rid, storage::prop_data& value, std::string* err_msg) {
  return import_shape(rid, value, err_msg, true);
}

bool shp_importer::import_shp_latlon(int32_t rid, storage::prop_data& value, std::string* err_msg) {
  return import_shape(rid, value, err_msg, false);
}

bool shp_importer::import_shape(int32_t rid, storage::prop_data& value, std::string* err_msg,
                                bool lon_first) {
  if (!h_ || !h_->shp || rid < 0 || rid >= get_record_cnt()) return false;
  SHPObject* obj = SHPReadObject(h_->shp, rid);
  if (!obj) return false;
  struct destroy {
    SHPObject* o;
    ~destroy() { SHPDestroyObject(o); }
  } guard{obj};

  auto vertex = [&](int i) {
    return lon_first ? storage::geo_point{obj->padfY[i], obj->padfX[i]}
                     : storage::geo_point{obj->padfX[i], obj->padfY[i]};
  };
  // Vertex range of part k; false for a damaged part table.
  auto part_range = [&](int k, int& b, int& e) {
    b = obj->panPartStart[k];
    e = (k + 1 < obj->nParts) ? obj->panPartStart[k + 1] : obj->nVertices;
    return b >= 0 && b <= e && e <= obj->nVertices;
  };
  auto refuse = [&](const std::string& why) {
    std::string text = "unsupported shp type: " + why;
    if (err_msg) {
      *err_msg = std::move(text);
    } else {
      VORN_LOG(2, kModule, kShpUtilsLog) << text;
    }
    return false;
  };

  switch (obj->nSHPType) {
    case SHPT_POINT: {
      if (obj->nVertices < 1) return refuse(SHPTypeName(obj->nSHPType));
      value.set_geo_value(vertex(0));
      return true;
    }
    case SHPT_ARC: {
      if (obj->nParts <= 1) {
        storage::geo_line line;
        line.reserve(obj->nVertices);
        for (int i = 0; i < obj->nVertices; ++i) line.push_back(vertex(i));
        value.set_geo_value(std::move(line));
        return true;
      }
      storage::geo_multi_line lines;
      lines.reserve(obj->nParts);
      for (int k = 0; k < obj->nParts; ++k) {
        int b = 0, e = 0;
        if (!part_range(k, b, e)) return refuse("damaged part table");
        storage::geo_line line;
        line.reserve(e - b);
        for (int i = b; i < e; ++i) line.push_back(vertex(i));
        lines.push_back(std::move(line));
      }
      value.set_geo_value(std::move(lines));
      return true;
    }
    case SHPT_POLYGON: {
      if (obj->nParts >= 2) return refuse("MultiPolygon");
      storage::geo_polygon poly;
      if (obj->nParts == 1) {
        int b = 0, e = 0;
        if (!part_range(0, b, e)) return refuse("damaged part table");
        storage::geo_loop loop;
        loop.reserve(e - b);
        for (int i = b; i < e; ++i) loop.push_back(vertex(i));
        // A ring closed by repeating its first vertex: the loop is implicitly closed.
        if (loop.size() > 2 && loop.front() == loop.back()) loop.pop_back();
        poly.push_back(std::move(loop));
      }
      value.set_geo_value(std::move(poly));
      return true;
    }
    default:
      return refuse(SHPTypeName(obj->nSHPType));
  }
}

bool shp_importer::import_prop(int32_t rid, int32_t field, int32_t dbf_type,
                               storage::prop_data& value) {
  if (!h_ || !h_->dbf || rid < 0 || rid >= get_dbf_record_cnt() || field < 0 ||
      field >= get_field_cnt()) {
    return false;
  }
  switch (dbf_type) {
    case SHP_FIELD_STRING:
      value.set_str(DBFReadStringAttribute(h_->dbf, rid, field));
      return true;
    case SHP_FIELD_DOUBLE:
      if (!DBFIsAttributeNULL(h_->dbf, rid, field)) {
        value.get_double_value() = DBFReadDoubleAttribute(h_->dbf, rid, field);
      }
      return true;
    case SHP_FIELD_INTEGER:
      if (!DBFIsAttributeNULL(h_->dbf, rid, field)) {
        value.get_int32_value() = DBFReadIntegerAttribute(h_->dbf, rid, field);
      }
      return true;
    default:
      VORN_LOG(2, kModule, kShpUtilsLog) << "invalid property type: rid = " << rid
                                         << ", prop_type = " << value.get_type() << ", dbf_type = " << dbf_type;
      return false;
  }
}

}  // namespace vorn::graph::memdb::v2
