// Writes small shapefiles for the tests with the shapefile library itself.
#pragma once
#include <shapefil.h>

#include <string>
#include <vector>

namespace vorn::test {

struct shape {
  int type = SHPT_POINT;  // SHPT_NULL writes a null shape
  std::vector<int> parts;  // part start indexes (empty: one part at 0 for arcs and polygons)
  std::vector<double> x, y;
};

enum class attr_kind { string, integer, dbl, logical, date };
struct attr_field {
  std::string name;
  attr_kind kind;
  std::vector<std::string> values;  // one per record written; "" writes a null attribute
};

// base = directory + "/" + name (without extension). Geometry file of file_type; attribute rows:
// as many as the longest values list.
inline bool write_shapefile(const std::string& base, int file_type, const std::vector<shape>& shapes,
                            const std::vector<attr_field>& fields) {
  SHPHandle shp = SHPCreate((base + ".shp").c_str(), file_type);
  if (!shp) return false;
  for (const auto& s : shapes) {
    SHPObject* o = nullptr;
    if (s.type == SHPT_NULL) {
      o = SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr);
    } else {
      std::vector<int> parts = s.parts;
      if (parts.empty() && s.type != SHPT_POINT && s.type != SHPT_MULTIPOINT) parts = {0};
      std::vector<int> part_types(parts.size(), SHPP_RING);
      o = SHPCreateObject(s.type, -1, static_cast<int>(parts.size()), parts.data(),
                          part_types.data(), static_cast<int>(s.x.size()), s.x.data(), s.y.data(),
                          nullptr, nullptr);
    }
    SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
  }
  SHPClose(shp);

  DBFHandle dbf = DBFCreate((base + ".dbf").c_str());
  if (!dbf) return false;
  size_t rows = 0;
  for (const auto& f : fields) {
    switch (f.kind) {
      case attr_kind::string: DBFAddField(dbf, f.name.c_str(), FTString, 32, 0); break;
      case attr_kind::integer: DBFAddField(dbf, f.name.c_str(), FTInteger, 9, 0); break;
      case attr_kind::dbl: DBFAddField(dbf, f.name.c_str(), FTDouble, 16, 6); break;
      case attr_kind::logical: DBFAddField(dbf, f.name.c_str(), FTLogical, 1, 0); break;
      case attr_kind::date: DBFAddField(dbf, f.name.c_str(), FTDate, 8, 0); break;
    }
    rows = std::max(rows, f.values.size());
  }
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      int row = static_cast<int>(r), col = static_cast<int>(i);
      if (r >= f.values.size() || f.values[r].empty()) {
        DBFWriteNULLAttribute(dbf, row, col);
        continue;
      }
      const std::string& v = f.values[r];
      switch (f.kind) {
        case attr_kind::string: DBFWriteStringAttribute(dbf, row, col, v.c_str()); break;
        case attr_kind::integer: DBFWriteIntegerAttribute(dbf, row, col, std::stoi(v)); break;
        case attr_kind::dbl: DBFWriteDoubleAttribute(dbf, row, col, std::stod(v)); break;
        case attr_kind::logical: DBFWriteLogicalAttribute(dbf, row, col, v[0]); break;
        case attr_kind::date: DBFWriteStringAttribute(dbf, row, col, v.c_str()); break;
      }
    }
  }
  DBFClose(dbf);
  return true;
}

}  // namespace vorn::test
