#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/import/shp_utils.h"
#include "tests/graph/inmem-db/v2/import/shp_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::memdb::v2::shp_reader_test {
namespace {

using storage::geo_line;
using storage::geo_loop;
using storage::geo_multi_line;
using storage::geo_point;
using storage::geo_polygon;
using storage::prop_data;
using test::attr_field;
using test::attr_kind;
using test::shape;

geo_point P(double lat, double lon) { return geo_point{lat, lon}; }

class ShpReader : public testing::Test {
 protected:
  // Writes <dir>/<name>.shp/.shx/.dbf and returns the directory with its trailing separator.
  std::string write(const std::string& name, int type, const std::vector<shape>& shapes,
                    const std::vector<attr_field>& fields) {
    EXPECT_TRUE(test::write_shapefile((dir_.root() / name).string(), type, shapes, fields));
    return dir_.root().string() + "/";
  }
  test::temp_dir dir_;
};

// Every shape kind the reader knows, read X as longitude and Y as latitude.
TEST_F(ShpReader, ShapesBecomeGeometryValues) {
  struct tc {
    const char* name;
    int file_type;
    shape s;
    storage::geo_value want;  // monostate: refused
    std::string refusal;
  };
  const std::vector<tc> cases = {
      {"point: Y first", SHPT_POINT, {SHPT_POINT, {}, {10.5}, {-3.25}}, P(-3.25, 10.5), ""},
      {"arc of one part", SHPT_ARC, {SHPT_ARC, {}, {0, 1, 2}, {5, 6, 7}},
       geo_line{P(5, 0), P(6, 1), P(7, 2)}, ""},
      {"arc of three parts", SHPT_ARC, {SHPT_ARC, {0, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
       geo_multi_line{geo_line{P(0, 0), P(1, 1)}, geo_line{P(2, 2)}, geo_line{P(3, 3), P(4, 4)}}, ""},
      {"closed ring drops its repeated vertex", SHPT_POLYGON,
       {SHPT_POLYGON, {}, {0, 0, 1, 0}, {0, 1, 1, 0}},
       geo_polygon{geo_loop{P(0, 0), P(1, 0), P(1, 1)}}, ""},
      {"three vertices, last equals first", SHPT_POLYGON, {SHPT_POLYGON, {}, {0, 1, 0}, {0, 1, 0}},
       geo_polygon{geo_loop{P(0, 0), P(1, 1)}}, ""},
      {"two equal vertices are kept", SHPT_POLYGON, {SHPT_POLYGON, {}, {2, 2}, {3, 3}},
       geo_polygon{geo_loop{P(3, 2), P(3, 2)}}, ""},
      {"polygon with a hole", SHPT_POLYGON,
       {SHPT_POLYGON, {0, 4}, {0, 0, 4, 0, 1, 1, 2, 1}, {0, 4, 4, 0, 1, 2, 2, 1}}, {},
       "unsupported shp type: MultiPolygon"},
      {"null shape", SHPT_POINT, {SHPT_NULL, {}, {}, {}}, {}, "unsupported shp type: NullShape"},
      {"multipoint", SHPT_MULTIPOINT, {SHPT_MULTIPOINT, {}, {1, 2}, {1, 2}}, {},
       "unsupported shp type: MultiPoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = write("s", c.file_type, {c.s}, {{"name", attr_kind::string, {"n"}}});
    shp_importer imp;
    ASSERT_TRUE(imp.open(dir, "s"));
    ASSERT_EQ(imp.get_record_cnt(), 1);
    prop_data v(Geometry);
    std::string err;
    bool ok = imp.import_shp_lonlat(0, v, &err);
    if (std::holds_alternative<std::monostate>(c.want)) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.refusal);
    } else {
      ASSERT_TRUE(ok) << err;
      EXPECT_EQ(v.get_geo_value(), c.want);
    }
  }
}

TEST_F(ShpReader, LatitudeFirstSwapsCoordinatesAndRangeIsChecked) {
  std::string dir = write("p", SHPT_POINT, {{SHPT_POINT, {}, {10}, {20}}}, {});
  shp_importer imp;
  ASSERT_TRUE(imp.open(dir, "p"));
  prop_data v(Geometry);
  ASSERT_TRUE(imp.import_shp_latlon(0, v));
  EXPECT_EQ(v.get_geo_value(), storage::geo_value(P(10, 20)));
  std::string err = "untouched";
  EXPECT_FALSE(imp.import_shp_lonlat(1, v, &err));
  EXPECT_FALSE(imp.import_shp_lonlat(-1, v, &err));
  EXPECT_EQ(err, "untouched");
}

TEST_F(ShpReader, RefusalWithoutMessageIsLogged) {
  std::string dir = write("n", SHPT_POINT, {{SHPT_NULL, {}, {}, {}}}, {});
  shp_importer imp;
  ASSERT_TRUE(imp.open(dir, "n"));
  prop_data v(Geometry);
  auto recs = log::capture([&] { EXPECT_FALSE(imp.import_shp_lonlat(0, v)); });
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, 2);
  EXPECT_EQ(recs[0].text, "unsupported shp type: NullShape");
}

TEST_F(ShpReader, OpenNeedsBothFiles) {
  std::string dir = write("a", SHPT_POINT, {{SHPT_POINT, {}, {1}, {1}}}, {});
  std::filesystem::remove(dir_.root() / "a.dbf");
  shp_importer imp;
  EXPECT_FALSE(imp.is_opened());
  EXPECT_EQ(imp.get_record_cnt(), 0);
  EXPECT_FALSE(imp.open(dir, "a"));
  EXPECT_TRUE(imp.is_opened());
  // No trailing separator: the names run into the directory's name.
  write("b", SHPT_POINT, {{SHPT_POINT, {}, {1}, {1}}}, {{"x", attr_kind::string, {"1"}}});
  EXPECT_FALSE(imp.open(dir_.root().string(), "b"));
  EXPECT_TRUE(imp.open(dir, "b"));
  EXPECT_EQ(imp.get_record_cnt(), 1);
}

TEST_F(ShpReader, CheckPropMatchesFieldAndPropertyTypes) {
  std::string dir = write("t", SHPT_POINT, {{SHPT_POINT, {}, {1}, {1}}},
                         {{"name", attr_kind::string, {"a"}},
                          {"count", attr_kind::integer, {"1"}},
                          {"value", attr_kind::dbl, {"1.5"}},
                          {"flag", attr_kind::logical, {"T"}},
                          {"day", attr_kind::date, {"20240101"}}});
  shp_importer imp;
  ASSERT_TRUE(imp.open(dir, "t"));
  auto prop = [](const char* n, EntityPropertyType t) { return entity_property_i(n, t); };
  struct tc {
    const char* name;
    std::vector<entity_property_i> props;
    std::vector<int32_t> pos;
    bool ok;
    std::string err;
    std::vector<int32_t> types;
  };
  const std::vector<tc> cases = {
      {"matching fields, unmapped geometry",
       {prop("geo", Geometry), prop("name", String), prop("count", Int32), prop("value", Float64)},
       {-1, 0, 1, 2}, true, "", {5, 0, 1, 2}},
      {"field index past the table is skipped", {prop("name", String)}, {7}, true, "", {5}},
      {"integer field on an int64 property", {prop("count", Int64)}, {1}, false,
       "property type mismatch on field(1) -> prop(count): field_type = Integer, prop_type = int64.", {}},
      {"string field on an int32 property", {prop("name", Int32)}, {0}, false,
       "property type mismatch on field(0) -> prop(name): field_type = String, prop_type = int32.", {}},
      {"double field on a float32 property", {prop("value", Float32)}, {2}, false,
       "property type mismatch on field(2) -> prop(value): field_type = Double, prop_type = float32.", {}},
      {"logical field", {prop("flag", Bool)}, {3}, false, "unsupported field type.", {}},
      {"date field", {prop("day", Date)}, {4}, false, "unsupported field type.", {}},
      {"size mismatch", {prop("name", String)}, {0, 1}, false, "property size mismatch.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> types;
    std::string err;
    EXPECT_EQ(imp.check_prop(c.props, c.pos, types, err), c.ok);
    EXPECT_EQ(err, c.err);
    if (c.ok) {
      EXPECT_EQ(types, c.types);
    }
  }
}

// Attribute values by field type; a table shorter than the geometry file and null numbers leave
// the value empty.
TEST_F(ShpReader, AttributeValues) {
  std::string dir = write("v", SHPT_POINT,
                         {{SHPT_POINT, {}, {1}, {1}}, {SHPT_POINT, {}, {2}, {2}}, {SHPT_POINT, {}, {3}, {3}}},
                         {{"name", attr_kind::string, {"alpha", "beta"}},
                          {"count", attr_kind::integer, {"-42", ""}},
                          {"value", attr_kind::dbl, {"2.5", ""}}});
  shp_importer imp;
  ASSERT_TRUE(imp.open(dir, "v"));
  ASSERT_EQ(imp.get_record_cnt(), 3);
  ASSERT_EQ(imp.get_dbf_record_cnt(), 2);

  prop_data s(String), i(Int32), d(Float64);
  ASSERT_TRUE(imp.import_prop(0, 0, SHP_FIELD_STRING, s));
  ASSERT_TRUE(imp.import_prop(0, 1, SHP_FIELD_INTEGER, i));
  ASSERT_TRUE(imp.import_prop(0, 2, SHP_FIELD_DOUBLE, d));
  EXPECT_EQ(s.get_str_value(), "alpha");
  EXPECT_EQ(i.get_int32_value(), -42);
  EXPECT_EQ(d.get_double_value(), 2.5);

  prop_data ni(Int32), nd(Float64);
  EXPECT_TRUE(imp.import_prop(1, 1, SHP_FIELD_INTEGER, ni));
  EXPECT_TRUE(imp.import_prop(1, 2, SHP_FIELD_DOUBLE, nd));
  EXPECT_TRUE(ni.is_null());
  EXPECT_TRUE(nd.is_null());

  prop_data beyond(String);
  EXPECT_FALSE(imp.import_prop(2, 0, SHP_FIELD_STRING, beyond));  // no attribute row 2
  EXPECT_FALSE(imp.import_prop(0, 3, SHP_FIELD_STRING, beyond));  // no field 3
  EXPECT_TRUE(beyond.is_null());

  prop_data b(Bool);
  auto recs = log::capture([&] { EXPECT_FALSE(imp.import_prop(0, 0, SHP_FIELD_LOGICAL, b)); });
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "invalid property type: rid = 0, prop_type = 11, dbf_type = 3");
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::shp_reader_test
