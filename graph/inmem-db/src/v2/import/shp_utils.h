// shp_importer: reads the records of a shapefile (a .shp geometry file with its .shx index and a
// .dbf attribute table opened from one base path) as typed property values.
//
// Shapes become geometry values: a point a geo_point, an arc of one part a geo_line and of several
// parts a geo_multi_line, a polygon of one ring a geo_polygon of one loop (a closing vertex that
// repeats the first is dropped). Polygons of several rings and every other shape type are refused
// with the shape type's name.
//
// Thread-safety: none. One importer belongs to one thread; parallel readers of one file each open
// their own importer (the shapefile library's handles are not shareable).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb::v2 {

// Attribute field types, numbered as the shapefile library numbers them.
enum shp_field_type : int32_t {
  SHP_FIELD_STRING = 0,
  SHP_FIELD_INTEGER = 1,
  SHP_FIELD_DOUBLE = 2,
  SHP_FIELD_LOGICAL = 3,
  SHP_FIELD_DATE = 4,
  SHP_FIELD_INVALID = 5,
};

// The pair of open library handles; defined where the library's header is included.
struct shp_handle;

class WEAVE_API shp_importer {
 public:
  shp_importer();
  ~shp_importer();
  shp_importer(const shp_importer&) = delete;
  shp_importer& operator=(const shp_importer&) = delete;

  // Opens path + file_name + ".shp" and ".dbf" (plain concatenation: path ends with its own
  // separator), closing what was open. True only when both files opened.
  bool open(const std::string& path, const std::string& file_name);
  // Whether a handle pair exists (after any open, successful or not).
  bool is_opened() const;
  // Records of the geometry file; 0 without one.
  int32_t get_record_cnt() const;
  // Records and fields of the attribute table; 0 without one.
  int32_t get_dbf_record_cnt() const;
  int32_t get_field_cnt() const;

  // Checks that every property mapped to an attribute field (field_pos[i] in range) has the
  // field's type: String with string, Integer with int32, Double with float64. Fills field_types
  // (one per property; SHP_FIELD_INVALID where no field is mapped). False with err_msg otherwise.
  bool check_prop(const std::vector<entity_property_i>& props, const std::vector<int32_t>& field_pos,
                  std::vector<int32_t>& field_types, std::string& err_msg) const;

  // Record rid's shape into value, X as longitude and Y as latitude. False for a record out of
  // range or unreadable (err_msg untouched) and for a refused shape (err_msg set, or logged when
  // err_msg is null).
  bool import_shp_lonlat(int32_t rid, storage::prop_data& value, std::string* err_msg = nullptr);
  // The same with X as latitude and Y as longitude.
  bool import_shp_latlon(int32_t rid, storage::prop_data& value, std::string* err_msg = nullptr);

  // Attribute `field` of record rid into value (of the property's type) by the field's type. A
  // null numeric attribute leaves value null. False for a record or field out of range (value
  // unchanged) and for a field type other than String, Integer and Double (logged).
  bool import_prop(int32_t rid, int32_t field, int32_t dbf_type, storage::prop_data& value);

 private:
  bool import_shape(int32_t rid, storage::prop_data& value, std::string* err_msg, bool lon_first);

  std::unique_ptr<shp_handle> h_;
};

}  // namespace vorn::graph::memdb::v2
