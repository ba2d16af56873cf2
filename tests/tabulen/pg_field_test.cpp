// The column-to-field mapping of PostgreSQL columns: the type map, the kept type setting, the
// identity, generated and enum columns, and type overrides by PostgreSQL type names.
#include <gtest/gtest.h>

#include "tabulen/model_field.hpp"

namespace tabulen {
namespace {

database::ColumnMeta Pg(std::string name, std::string type_name, std::string format_type,
                        bool nullable = false) {
  database::ColumnMeta meta;
  meta.Dialect = database::Dialect::PostgreSQL;
  meta.Name = std::move(name);
  meta.DataType = std::move(type_name);
  meta.ColumnType = std::move(format_type);
  meta.Nullable = nullable;
  meta.PrimaryKey = false;
  meta.Unique = false;
  return meta;
}

TEST(PgField, DefaultTypeMap) {
  struct Case {
    const char* type_name;
    const char* format_type;
    const char* want;
  };
  const Case cases[] = {
      {"int2", "smallint", "int16"},
      {"int4", "integer", "int32"},
      {"int8", "bigint", "int64"},
      {"float4", "real", "float32"},
      {"float8", "double precision", "float64"},
      {"numeric", "numeric(12,2)", "float64"},
      {"varchar", "character varying(20)", "string"},
      {"bpchar", "character(3)", "string"},
      {"text", "text", "string"},
      {"bool", "boolean", "bool"},
      {"bytea", "bytea", "[]byte"},
      {"date", "date", "time.Time"},
      {"timestamp", "timestamp without time zone", "time.Time"},
      {"timestamptz", "timestamp with time zone", "time.Time"},
      {"time", "time without time zone", "string"},
      {"interval", "interval", "string"},
      {"uuid", "uuid", "string"},
      {"jsonb", "jsonb", "string"},
      {"inet", "inet", "string"},
      {"_text", "text[]", "string"},
      {"order_status", "order_status", "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name);
    EXPECT_EQ(ToField({Pg("c", c.type_name, c.format_type), {}}).Type, c.want);
    EXPECT_EQ(ToField({Pg("c", c.type_name, c.format_type, true), {}}).Type,
              std::string("*") + c.want);
  }
  EXPECT_EQ(ToField({Pg("deleted_at", "timestamptz", "timestamp with time zone", true), {}}).Type,
            "gorm.DeletedAt");
}

TEST(PgField, SettingsKeepTheTypeAndMarkServerWrittenColumns) {
  database::ColumnMeta id = Pg("id", "int8", "bigint");
  id.PrimaryKey = true;
  id.AutoIncrement = true;
  database::ColumnMeta number = Pg("number", "int8", "bigint");
  number.AutoIncrement = true;
  database::ColumnMeta net = Pg("net", "numeric", "numeric(12,2)", true);
  net.ReadOnly = true;
  database::ColumnMeta status = Pg("status", "order_status", "shop.order_status");
  status.DefaultValue = "new";
  status.Comment = "State";
  status.EnumLabels = {"new", "paid", "it's \"x\""};
  const database::IndexMeta index{"t", "t_status", {"status"}, false, true};

  EXPECT_EQ(ToField({id, {}}).Tags(),
            "gorm:\"column:id;type:bigint;primaryKey;autoIncrement:true\" json:\"id\"");
  EXPECT_EQ(ToField({number, {}}).Tags(),
            "gorm:\"column:number;type:bigint;autoIncrement:true;not null\" json:\"number\"");
  EXPECT_EQ(ToField({net, {}}).Tags(), "gorm:\"column:net;type:numeric(12,2);->\" json:\"net\"");
  const ModelField field = ToField({status, {{index, 1}}});
  EXPECT_EQ(field.Tags(),
            "gorm:\"column:status;type:shop.order_status;not null;uniqueIndex:t_status,priority:1;"
            "default:new;comment:State\" json:\"status\"");
  // The labels go to the Go comment only: the comment setting stays the catalogue's.
  EXPECT_EQ(field.ColumnComment, "State; values: \"new\", \"paid\", \"it's \\\"x\\\"\"");
}

TEST(PgField, OverridesByEitherTypeName) {
  FieldOptions options;
  options.Types["uuid"] = {"uuid.UUID", "github.com/google/uuid"};
  options.Types["timestamp with time zone"] = {"int64", ""};
  options.Types["text"] = {"[]byte", ""};
  options.Types["int2"] = {"int32", ""};
  EXPECT_EQ(FieldTypeOf(Pg("c", "uuid", "uuid"), "t", options).Type, "uuid.UUID");
  EXPECT_EQ(FieldTypeOf(Pg("c", "timestamptz", "timestamp with time zone"), "t", options).Type,
            "int64");
  EXPECT_EQ(FieldTypeOf(Pg("c", "int2", "smallint"), "t", options).Type, "int32");
  EXPECT_EQ(FieldTypeOf(Pg("c", "text", "text"), "t", options).Type, "[]byte");
  // An array is a type of its own: "text" does not reach text[].
  EXPECT_EQ(FieldTypeOf(Pg("c", "_text", "text[]"), "t", options).Type, "string");
}

}  // namespace
}  // namespace tabulen
