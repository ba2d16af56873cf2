// The pure pieces of the catalogue reads: what a result column's metadata implies, default
// quote stripping, qualified names and identifier quoting.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "database/catalogue.hpp"

namespace database {
namespace {

// Bits of a column's flags field, so cases join them with |; kNotNull | kUnsigned is 33, and each
// bit must be tested on its own.
constexpr std::uint16_t kNotNull = 1;
constexpr std::uint16_t kUnsigned = 32;
constexpr std::uint16_t kEnumFlag = 256;
constexpr std::uint16_t kSetFlag = 2048;
// Charset numbers are whole values, not bits. For the string and blob type codes they decide
// between bytes and text: 252 with 63 is a BLOB, 252 with 45 is a TEXT.
constexpr std::uint16_t kBinary = 63;
constexpr std::uint16_t kUtf8mb4 = 45;
// Expected as the precision or scale of a floating-point column that has no fixed one.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The name is the same in every column because none of the expectations here depends on it. Length
// and decimals stay zero except in the precision cases, which pass both.
ColumnDefinition Def(std::uint8_t type, std::uint16_t flags, std::uint16_t charset,
                     std::uint32_t length = 0, std::uint8_t decimals = 0) {
  return ColumnDefinition{"c", type, flags, charset, length, decimals};
}

// The type code picks the group first, and NOT NULL or the charset matters only inside some
// groups. Integers and floats need NOT NULL to be read directly. Date and timestamp types get the
// wrapper even when they are NOT NULL, while TIME is read as a string.
TEST(ScanKindOfTest, FollowsTypeNotNullAndCharset) {
  struct Case {
    const char* name;
    ColumnDefinition column;
    ScanKind want;
  };
  // Binary data stays Bytes whether or not it may be NULL, so 254 with charset 63 and no flags is
  // not wrapped. Charset 63 alone does not mean Bytes: decimal (0) and time (11) carry it too and
  // give String when NOT NULL. Codes 6 and 17 end in Other, and for 17 the NOT NULL flag doesn't
  // change that.
  const Case cases[] = {
      {"tiny not null", Def(1, kNotNull, kBinary), ScanKind::Integer},
      {"short nullable", Def(2, 0, kBinary), ScanKind::NullableWrapper},
      {"long unsigned not null", Def(3, kNotNull | kUnsigned, kBinary), ScanKind::Integer},
      {"long nullable", Def(3, 0, kBinary), ScanKind::NullableWrapper},
      {"longlong not null", Def(8, kNotNull, kBinary), ScanKind::Integer},
      {"int24 not null", Def(9, kNotNull, kBinary), ScanKind::Integer},
      {"year not null", Def(13, kNotNull, kBinary), ScanKind::Integer},
      {"float not null", Def(4, kNotNull, kBinary), ScanKind::Float},
      {"double nullable", Def(5, 0, kBinary), ScanKind::NullableWrapper},
      {"timestamp not null", Def(7, kNotNull, kBinary), ScanKind::NullableWrapper},
      {"date not null", Def(10, kNotNull, kBinary), ScanKind::NullableWrapper},
      {"datetime not null", Def(12, kNotNull, kBinary), ScanKind::NullableWrapper},
      {"newdate not null", Def(14, kNotNull, kBinary), ScanKind::NullableWrapper},
      {"bit binary nullable", Def(16, 0, kBinary), ScanKind::Bytes},
      {"blob binary not null", Def(252, kNotNull, kBinary), ScanKind::Bytes},
      {"tiny blob binary", Def(249, 0, kBinary), ScanKind::Bytes},
      {"medium blob binary", Def(250, 0, kBinary), ScanKind::Bytes},
      {"long blob binary", Def(251, 0, kBinary), ScanKind::Bytes},
      {"varbinary not null", Def(253, kNotNull, kBinary), ScanKind::Bytes},
      {"binary nullable", Def(254, 0, kBinary), ScanKind::Bytes},
      {"geometry", Def(255, 0, kBinary), ScanKind::Bytes},
      {"text not null", Def(252, kNotNull, kUtf8mb4), ScanKind::String},
      {"text nullable", Def(252, 0, kUtf8mb4), ScanKind::NullableWrapper},
      {"varchar not null", Def(253, kNotNull, kUtf8mb4), ScanKind::String},
      {"char nullable", Def(254, 0, kUtf8mb4), ScanKind::NullableWrapper},
      {"decimal not null", Def(0, kNotNull, kBinary), ScanKind::String},
      {"newdecimal nullable", Def(246, 0, kBinary), ScanKind::NullableWrapper},
      {"time not null", Def(11, kNotNull, kBinary), ScanKind::String},
      {"old varchar not null", Def(15, kNotNull, kUtf8mb4), ScanKind::String},
      {"json not null", Def(245, kNotNull, kUtf8mb4), ScanKind::String},
      {"enum not null", Def(247, kNotNull, kUtf8mb4), ScanKind::String},
      {"set nullable", Def(248, 0, kUtf8mb4), ScanKind::NullableWrapper},
      {"null type", Def(6, 0, kBinary), ScanKind::Other},
      {"unknown code", Def(17, kNotNull, kBinary), ScanKind::Other},
  };
  for (const Case& c : cases) {
    // The cases share one expectation line, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanKindOf(c.column), c.want);
  }
}

// The UNSIGNED prefix belongs to the integer names only; FLOAT and YEAR ignore the flag. NOT NULL
// never shows in the name, and an unknown code gives an empty string instead of an error.
TEST(DataTypeFromMetadataTest, NamesEveryTypeCode) {
  struct Case {
    const char* name;
    ColumnDefinition column;
    const char* want;
  };
  // Type 254 is decided by the enum flag, then the set flag, then the charset. With 256 | 2048 and
  // charset 63 the answer is ENUM, although SET and BINARY would fit as well; without either flag,
  // 63 gives BINARY and 45 gives CHAR. Codes 247 and 248 need no flag to be named ENUM and SET.
  const Case cases[] = {
      {"decimal", Def(0, 0, kBinary), "DECIMAL"},
      {"newdecimal", Def(246, 0, kBinary), "DECIMAL"},
      {"tiny", Def(1, 0, kBinary), "TINYINT"},
      {"tiny unsigned", Def(1, kUnsigned, kBinary), "UNSIGNED TINYINT"},
      {"short unsigned", Def(2, kUnsigned, kBinary), "UNSIGNED SMALLINT"},
      {"long", Def(3, kNotNull, kBinary), "INT"},
      {"longlong unsigned", Def(8, kUnsigned | kNotNull, kBinary), "UNSIGNED BIGINT"},
      {"int24", Def(9, 0, kBinary), "MEDIUMINT"},
      {"float unsigned keeps name", Def(4, kUnsigned, kBinary), "FLOAT"},
      {"double", Def(5, 0, kBinary), "DOUBLE"},
      {"null", Def(6, 0, kBinary), "NULL"},
      {"timestamp", Def(7, 0, kBinary), "TIMESTAMP"},
      {"date", Def(10, 0, kBinary), "DATE"},
      {"newdate", Def(14, 0, kBinary), "DATE"},
      {"time", Def(11, 0, kBinary), "TIME"},
      {"datetime", Def(12, 0, kBinary), "DATETIME"},
      {"year unsigned keeps name", Def(13, kUnsigned, kBinary), "YEAR"},
      {"varchar binary", Def(15, 0, kBinary), "VARBINARY"},
      {"varchar text", Def(15, 0, kUtf8mb4), "VARCHAR"},
      {"var_string binary", Def(253, 0, kBinary), "VARBINARY"},
      {"var_string text", Def(253, 0, kUtf8mb4), "VARCHAR"},
      {"bit", Def(16, 0, kBinary), "BIT"},
      {"json", Def(245, 0, kUtf8mb4), "JSON"},
      {"enum", Def(247, 0, kUtf8mb4), "ENUM"},
      {"set", Def(248, 0, kUtf8mb4), "SET"},
      {"tiny blob", Def(249, 0, kBinary), "TINYBLOB"},
      {"tiny text", Def(249, 0, kUtf8mb4), "TINYTEXT"},
      {"medium blob", Def(250, 0, kBinary), "MEDIUMBLOB"},
      {"medium text", Def(250, 0, kUtf8mb4), "MEDIUMTEXT"},
      {"long blob", Def(251, 0, kBinary), "LONGBLOB"},
      {"long text", Def(251, 0, kUtf8mb4), "LONGTEXT"},
      {"blob", Def(252, 0, kBinary), "BLOB"},
      {"text", Def(252, 0, kUtf8mb4), "TEXT"},
      {"string enum flag", Def(254, kEnumFlag, kUtf8mb4), "ENUM"},
      {"string set flag", Def(254, kSetFlag, kUtf8mb4), "SET"},
      {"string enum before set", Def(254, kEnumFlag | kSetFlag, kBinary), "ENUM"},
      {"string binary", Def(254, 0, kBinary), "BINARY"},
      {"string text", Def(254, 0, kUtf8mb4), "CHAR"},
      {"geometry", Def(255, 0, kBinary), "GEOMETRY"},
      {"unknown code", Def(17, 0, kBinary), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DataTypeFromMetadata(c.column), c.want);
  }
}

// An empty result means that the type has no precision at all, which differs from
// PrecisionScale{0, 0}: a timestamp without fractional digits has the latter, a date has the
// former.
TEST(PrecisionFromMetadataTest, DecimalFloatAndTemporalTypes) {
  struct Case {
    const char* name;
    ColumnDefinition column;
    std::optional<PrecisionScale> want;
  };
  // A decimal's length counts the sign and, when there are decimals, the point, and both must come
  // off: 12 with 2 decimals gives 10, 7 with 1 gives 5, but 11 with 0 loses only the sign and also
  // gives 10. Floating types ignore the length, and 31 decimals means that no scale is fixed.
  // Temporal types use the decimals for both numbers.
  const Case cases[] = {
      {"decimal(10,2)", Def(246, 0, kBinary, 12, 2), PrecisionScale{10, 2}},
      {"decimal(10,0)", Def(246, 0, kBinary, 11, 0), PrecisionScale{10, 0}},
      {"old decimal(5,1)", Def(0, 0, kBinary, 7, 1), PrecisionScale{5, 1}},
      {"float unfixed", Def(4, 0, kBinary, 12, 31), PrecisionScale{kMax, kMax}},
      {"double(8,3)", Def(5, 0, kBinary, 8, 3), PrecisionScale{kMax, 3}},
      {"double no decimals", Def(5, 0, kBinary, 22, 0), PrecisionScale{kMax, 0}},
      {"datetime(3)", Def(12, 0, kBinary, 23, 3), PrecisionScale{3, 3}},
      {"timestamp", Def(7, 0, kBinary, 19, 0), PrecisionScale{0, 0}},
      {"time(6)", Def(11, 0, kBinary, 17, 6), PrecisionScale{6, 6}},
      {"int has none", Def(3, 0, kBinary, 11, 0), std::nullopt},
      {"varchar has none", Def(253, 0, kUtf8mb4, 40, 39), std::nullopt},
      {"date has none", Def(10, 0, kBinary, 10, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = PrecisionFromMetadata(c.column);
    // Presence is compared first so that neither optional is read while empty. A failed ASSERT
    // leaves the whole test, so later cases don't run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Precision, c.want->Precision);
    EXPECT_EQ(got->Scale, c.want->Scale);
  }
}

// The same text is read under both settings, because a quoted default is a literal on one server
// and the plain value on another.
TEST(DefaultValueOfTest, MariaDBLiteralsAreReadOnceOtherServersGiveTheValue) {
  struct Case {
    const char* name;
    std::string in;
    std::string mariadb;  // where defaults come as literals
    std::string other;    // MySQL, TiDB, an older MariaDB
  };
  // A literal loses its outer quotes, then each doubled quote inside becomes one: '''q''' turns
  // into ''q'' and then 'q', with no second round of stripping. If the inside holds a lone quote,
  // an unknown escape or a backslash before the closing quote, the whole text comes back
  // untouched. The escape case gives its length, 13, because the value contains a NUL byte that
  // would otherwise end the string early.
  const Case cases[] = {
      {"quoted text", "'abc'", "abc", "'abc'"},
      {"empty literal", "''", "", "''"},
      {"doubled quote undone once", "'it''s off'", "it's off", "'it''s off'"},
      {"a value that is quoted keeps its quotes", "'''q'''", "'q'", "'''q'''"},
      {"four quotes are one quote", "''''", "'", "''''"},
      {"escapes MariaDB writes", R"('C:\\temp\0x\ny\rz')", std::string("C:\\temp\0x\ny\rz", 13),
       R"('C:\\temp\0x\ny\rz')"},
      {"tab and Ctrl-Z as they are", "'a\tb\x1a'", "a\tb\x1a", "'a\tb\x1a'"},
      {"backslash before the closing quote is no literal", R"('it\')", R"('it\')", R"('it\')"},
      {"unknown escape is no literal", R"('a\qb')", R"('a\qb')", R"('a\qb')"},
      {"lone inner quote is no literal", "'a'b'", "'a'b'", "'a'b'"},
      {"open quote only", "'abc", "'abc", "'abc"},
      {"single quote", "'", "'", "'"},
      {"number", "0", "0", "0"},
      {"function", "current_timestamp()", "current_timestamp()", "current_timestamp()"},
      {"bit literal", "b'1'", "b'1'", "b'1'"},
      {"quoted NULL is text", "'NULL'", "NULL", "'NULL'"},
      {"value with a semicolon", "';not null'", ";not null", "';not null'"},
      {"non-ASCII", "'żółw'", "żółw", "'żółw'"},
      {"empty", "", "", ""},
  };
  // The flag is set directly, so this test depends on no server version.
  SessionCapabilities literals;
  literals.DefaultsAsLiterals = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefaultValueOf(c.in, literals), c.mariadb);
    // Default capabilities leave literals off, and then the text passes through unchanged, quotes
    // and backslashes included.
    EXPECT_EQ(DefaultValueOf(c.in, SessionCapabilities{}), c.other);
  }
}

// A result means that the caller named a schema. With no dot or with two, the input is not split
// at all, so a.b.c does not become schema a with table b.c. Empty halves are kept and are not
// treated as missing.
TEST(SplitQualifiedNameTest, ExactlyOneDotNamesTheSchema) {
  struct Case {
    const char* name;
    const char* in;
    std::optional<QualifiedName> want;
  };
  const Case cases[] = {
      {"plain", "orders", std::nullopt},
      {"one dot", "archive.orders", QualifiedName{"archive", "orders"}},
      {"two dots", "a.b.c", std::nullopt},
      {"trailing dot", "archive.", QualifiedName{"archive", ""}},
      {"leading dot", ".orders", QualifiedName{"", "orders"}},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SplitQualifiedName(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are empty here, so there is nothing left to compare.
    if (!got) continue;
    EXPECT_EQ(got->Schema, c.want->Schema);
    EXPECT_EQ(got->Table, c.want->Table);
  }
}

// Wrapping in backticks is not enough, since a backtick inside the name would close the
// identifier; doubling it keeps the whole name one token.
TEST(QuoteIdentifierTest, DoublesInnerBackticks) {
  EXPECT_EQ(QuoteIdentifier("orders"), "`orders`");
  EXPECT_EQ(QuoteIdentifier("a`b"), "`a``b`");
  // The three leading backticks are the opening one and the doubled first character, so the rest
  // of the text stays inside the identifier.
  EXPECT_EQ(QuoteIdentifier("`; DROP TABLE x; --"), "```; DROP TABLE x; --`");
  EXPECT_EQ(QuoteIdentifier(""), "``");
}

}  // namespace
}  // namespace database
