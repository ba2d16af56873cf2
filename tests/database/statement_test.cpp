// Statements against the real MariaDB: prepared and text statements, every column type in
// both row protocols, multiple statements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/session.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using testing::Connect;
using testing::Exec;
using testing::One;

// Runs one SELECT twice, with literals as a text statement and with parameters as a prepared one,
// and expects equal rows. The two replies encode values differently, so equality shows that the
// binary decoder produces the server's own text form.
TEST(Session, PreparedAndTextStatementsAgree) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Unix());
  ASSERT_TRUE(db);
  Exec(*db, "CREATE DATABASE IF NOT EXISTS vx_sess");
  // A fresh table keeps rows of an earlier run from colliding with the fixed ids 7 and 8.
  Exec(*db, "DROP TABLE IF EXISTS vx_sess.goods");
  Exec(*db,
       "CREATE TABLE vx_sess.goods (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
       "name VARCHAR(20) CHARACTER SET utf8mb4 NOT NULL, price DECIMAL(10,2), picture BLOB, "
       "made DATETIME(3), delta INT, ratio DOUBLE, span TIME, day DATE, tiny TINYINT)");
  // Row 7 holds values that are easy to decode wrongly: a quote, a zero byte, milliseconds, a
  // negative time beyond 24 hours and the lowest TINYINT. Row 8 is NULL wherever the table allows
  // it.
  Exec(*db,
       "INSERT INTO vx_sess.goods VALUES (7, 'it''s', 12.50, x'00ff', '2024-02-29 23:59:58.125', "
       "-3, 0.25, '-26:03:04', '1999-12-31', -128), (8, 'none', NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL)");
  const std::string sql =
      "SELECT id, name, price, picture, made, delta, ratio, span, day, tiny FROM vx_sess.goods ";
  auto text = db->Query(sql + "WHERE name = 'it''s' AND id > 1 ORDER BY id");
  std::vector<Param> params = {std::string("it's"), std::int64_t(1)};
  auto binary = db->Query(sql + "WHERE name = ? AND id > ? ORDER BY id", params);
  ASSERT_TRUE(text) << text.error().message();
  ASSERT_TRUE(binary) << binary.error().message();
  ASSERT_EQ(binary->rows.size(), 1u);
  EXPECT_EQ(binary->rows, text->rows);
  // The picture needs an explicit length, because a plain C string would end at its leading zero
  // byte. The binary protocol sends a time as days plus hours, so -26:03:04 arrives as 1 day and 2
  // hours and must be joined to 26 again.
  const Row want = {"7",
                    "it's",
                    "12.50",
                    std::string("\0\xff", 2),
                    "2024-02-29 23:59:58.125",
                    "-3",
                    "0.25",
                    "-26:03:04",
                    "1999-12-31",
                    "-128"};
  EXPECT_EQ(binary->rows[0], want);
  ASSERT_EQ(binary->columns.size(), 10u);
  const ColumnDefinition& id = binary->columns[0];
  EXPECT_EQ(id.name, "id");
  EXPECT_EQ(id.type, 8);
  // The mask drops the column's other flags, so an additional one such as auto-increment does not
  // disturb the comparison.
  EXPECT_EQ(id.flags & (1 | 2 | 32), 1 | 2 | 32);  // NOT NULL, primary key, unsigned
  EXPECT_EQ(id.charset, 63);
  const ColumnDefinition& name = binary->columns[1];
  EXPECT_EQ(name.type, 253);
  EXPECT_EQ(name.charset, 45);
  // The length counts bytes, not characters: VARCHAR(20) at up to 4 bytes per utf8mb4 character
  // gives 80.
  EXPECT_EQ(name.length, 80u);
  EXPECT_EQ(binary->columns[2].decimals, 2);
  EXPECT_EQ(binary->columns[3].type, 252);
  for (std::size_t i = 0; i < text->columns.size(); ++i) {
    EXPECT_EQ(text->columns[i].type, binary->columns[i].type) << i;
  }
  auto nulls = db->Query(sql + "WHERE id = ?", std::vector<Param>{std::int64_t(8)});
  ASSERT_TRUE(nulls) << nulls.error().message();
  ASSERT_EQ(nulls->rows.size(), 1u);
  // Binary rows mark NULL in a bitmap whose first two bits are reserved. Column 2 is therefore bit
  // 4 of the first byte and column 9 is bit 3 of the second, so both bytes are tested.
  EXPECT_EQ(nulls->rows[0][2], std::nullopt);
  EXPECT_EQ(nulls->rows[0][9], std::nullopt);
  EXPECT_EQ(One(*db, "SELECT name FROM vx_sess.goods WHERE id = ?", {std::int64_t(99)}), "no row");
  // One placeholder with two arguments must give an error instead of a row.
  EXPECT_EQ(One(*db, "SELECT ?", {std::string("a"), std::int64_t(1)}),
            "error: sql: expected 1 arguments, got 2");
  EXPECT_EQ(One(*db, "SELECT 1"), "1");  // the connection is still in step
}

// Every column type reads the same through the binary protocol as through the text one.
TEST(Session, BinaryRowsMatchTextRowsForEveryType) {
  VX_REQUIRE_SERVER(env);
  // The session sets its own sql_mode, so whether the zero date below is accepted does not depend
  // on the server's configuration.
  auto db = Connect(env.Unix("/?sql_mode=%27%27"));
  ASSERT_TRUE(db);
  Exec(*db, "CREATE DATABASE IF NOT EXISTS vx_sess");
  Exec(*db, "DROP TABLE IF EXISTS vx_sess.kinds");
  Exec(*db,
       "CREATE TABLE vx_sess.kinds (k INT PRIMARY KEY, b BIT(3), y YEAR, f FLOAT, e ENUM('a','b'), "
       "st SET('x','y'), ts TIMESTAMP(6) NULL, mi MEDIUMINT UNSIGNED, si SMALLINT, bi BIGINT, "
       "ub BIGINT UNSIGNED, j JSON, zd DATETIME(3), t2 TIME(2), d DECIMAL(30,10), ch CHAR(3), "
       "vb VARBINARY(4), tx TEXT, ti TINYINT UNSIGNED, g POINT)");
  // Many values sit at the edge of their type, such as 16777215 for an unsigned MEDIUMINT. The
  // decimal has 30 digits, more than a double can hold, and 838 hours travel as 34 days and 22
  // hours.
  Exec(*db,
       "INSERT INTO vx_sess.kinds VALUES (1, b'101', 2024, 0.1, 'b', 'x,y', '2024-01-02 "
       "03:04:05.123456', "
       "16777215, -32768, -9223372036854775808, 18446744073709551615, '{\"a\": [1, 2]}', "
       "'0000-00-00 00:00:00', '-838:59:58.99', -12345678901234567890.0123456789, 'ab', "
       "x'00010203', "
       "'long text', 255, POINT(1, 2))");
  const std::string sql = "SELECT * FROM vx_sess.kinds WHERE k ";
  auto text = db->Query(sql + "= 1");
  auto binary = db->Query(sql + "= ?", std::vector<Param>{std::int64_t(1)});
  ASSERT_TRUE(text) << text.error().message();
  ASSERT_TRUE(binary) << binary.error().message();
  ASSERT_EQ(text->rows.size(), 1u);
  ASSERT_EQ(binary->rows.size(), 1u);
  // The loop indexes both results with one counter, so their column counts must agree first.
  ASSERT_EQ(text->columns.size(), binary->columns.size());
  for (std::size_t i = 0; i < text->columns.size(); ++i) {
    SCOPED_TRACE(text->columns[i].name);
    EXPECT_EQ(binary->rows[0][i], text->rows[0][i]);
    EXPECT_EQ(binary->columns[i].type, text->columns[i].type);
    EXPECT_EQ(binary->columns[i].flags, text->columns[i].flags);
  }
}

TEST(Session, MultipleStatementsKeepTheFirstResultAndStayInStep) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Unix("/?multiStatements=true"));
  ASSERT_TRUE(db);
  // The server answers with three results. Those after the first must be read off the connection
  // too, or the following SELECT 5 would receive the answer to SELECT 2, 3.
  auto r = db->Query("SELECT 1; SELECT 2, 3; DO 4");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0], Row{"1"});
  EXPECT_EQ(One(*db, "SELECT 5"), "5");
  auto plain = Connect(env.Unix());
  ASSERT_TRUE(plain);
  // Without the option the server parses the text as a single statement and reports a syntax
  // error.
  EXPECT_THAT(One(*plain, "SELECT 1; SELECT 2"),
              ::testing::StartsWith("error: Error 1064 (42000): "));
}

}  // namespace
}  // namespace database
