/*
 * Feeds connection strings to ParseDSN and compares either a one-line dump of the resulting
 * configuration or the exact error text. Dump and Case are shared by the parsing tests, so a
 * change to the dump's wording or order touches every accepted string. The helpers that turn text
 * into durations, host and port pairs and collation numbers are also called directly, for limits
 * the connection strings don't reach. ConnectDSN is given only strings that fail to parse, so no
 * test here needs a server.
 */
#include "database/dsn.hpp"

#include <gtest/gtest.h>

#include <string>

#include "database/collations.hpp"
#include "database/duration.hpp"
#include "database/session.hpp"

namespace database {
namespace {

// One line per parsed configuration, showing only what differs from the defaults past the
// always-shown address fields.
std::string Dump(const ClientConfig& c) {
  // The address fields are printed even when empty, so a value that lands in the wrong field
  // always shows.
  std::string out = "user=" + c.User + " pass=" + c.Passwd + " net=" + c.Net + " addr=" + c.Addr +
                    " db=" + c.DBName;
  // Expected strings list the variables by name, as in var:a=3 var:b=2, so they depend on Params
  // being walked in that order.
  for (const auto& [k, v] : c.Params) out += " var:" + k + "=" + v;
  // Only the two encrypted modes are printed. A string with tls=0 therefore dumps the same as one
  // without the parameter.
  if (c.TLS == TLSMode::Verified) out += " tls=verify(" + c.TLSServerName + ")";
  if (c.TLS == TLSMode::SkipVerify) out += " tls=skip";
  if (c.Loc != "UTC") out += " loc=" + c.Loc;
  if (!c.Collation.empty()) out += " collation=" + c.Collation;
  if (!c.ConnectionAttributes.empty()) out += " attrs=" + c.ConnectionAttributes;
  // The shift binds tighter than the comparison, so the default is 67108864. An explicit 0 differs
  // from it and is printed.
  if (c.MaxAllowedPacket != 64 << 20) out += " maxpacket=" + std::to_string(c.MaxAllowedPacket);
  // Durations are printed as nanoseconds and left out when zero: 1m30s shows as 90000000000.
  if (c.Timeout.count()) out += " timeout=" + std::to_string(c.Timeout.count());
  if (c.ReadTimeout.count()) out += " read=" + std::to_string(c.ReadTimeout.count());
  if (c.WriteTimeout.count()) out += " write=" + std::to_string(c.WriteTimeout.count());
  if (c.TimeTruncate.count()) out += " truncate=" + std::to_string(c.TimeTruncate.count());
  // These two are on by default, so they are printed when switched off; the flags after them work
  // the other way round.
  if (!c.AllowNativePasswords) out += " !native";
  if (!c.CheckConnLiveness) out += " !liveness";
  if (c.AllowCleartextPasswords) out += " cleartext";
  if (c.AllowFallbackToPlaintext) out += " fallback";
  if (c.AllowOldPasswords) out += " old";
  if (c.ParseTime) out += " parseTime";
  if (c.InterpolateParams) out += " interpolate";
  if (c.RejectReadOnly) out += " rejectReadOnly";
  if (c.MultiStatements) out += " multi";
  return out;
}

// One shape serves accepted and rejected strings; which test a table belongs to decides how want
// is read.
struct Case {
  const char* name;
  const char* dsn;
  const char* want;  // the dump, or the error text
  bool fails = false;
};

TEST(ParseDSN, AcceptsTheGrammar) {
  const Case cases[] = {
      {"empty means defaults", "", "user= pass= net=tcp addr=127.0.0.1:3306 db="},
      {"only a database", "/shop", "user= pass= net=tcp addr=127.0.0.1:3306 db=shop"},
      {"password with a colon", "app:se:cret@tcp(dbhost)/shop",
       "user=app pass=se:cret net=tcp addr=dbhost:3306 db=shop"},
      {"password with at and slash", "app:p@ss/w@tcp(127.0.0.1:3307)/shop",
       "user=app pass=p@ss/w net=tcp addr=127.0.0.1:3307 db=shop"},
      {"user with at, no password", "a@b@tcp(h:1)/db", "user=a@b pass= net=tcp addr=h:1 db=db"},
      {"bare ipv6 gets brackets", "tcp(::1)/shop", "user= pass= net=tcp addr=[::1]:3306 db=shop"},
      {"ipv6 with port kept", "tcp([::1]:3307)/shop",
       "user= pass= net=tcp addr=[::1]:3307 db=shop"},
      {"unix default socket", "unix()/shop", "user= pass= net=unix addr=/tmp/mysql.sock db=shop"},
      {"unix without parens", "unix/shop", "user= pass= net=unix addr=/tmp/mysql.sock db=shop"},
      {"unix socket path", "unix(/run/mysqld/mysqld.sock)/shop",
       "user= pass= net=unix addr=/run/mysqld/mysqld.sock db=shop"},
      {"tcp6 keeps its address", "tcp6(h)/x", "user= pass= net=tcp6 addr=h db=x"},
      {"escaped slash in loc", "app@tcp(host:3306)/shop?loc=Europe%2FBerlin",
       "user=app pass= net=tcp addr=host:3306 db=shop loc=Europe/Berlin"},
      {"loc Local and empty", "/?loc=Local",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= loc=Local"},
      {"database percent-decoded, plus kept", "/sh%20o+p",
       "user= pass= net=tcp addr=127.0.0.1:3306 db=sh o+p"},
      {"system variables query-decoded", "/shop?sql_mode=%27ANSI%27&time_zone=%27%2B00%3A00%27",
       "user= pass= net=tcp addr=127.0.0.1:3306 db=shop var:sql_mode='ANSI' "
       "var:time_zone='+00:00'"},
      {"plus in a variable is a space", "/?v=a+b",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= var:v=a b"},
      {"wrong case is a variable", "/shop?parsetime=true",
       "user= pass= net=tcp addr=127.0.0.1:3306 db=shop var:parsetime=true"},
      {"repeated variable takes the later value", "/?a=1&b=2&a=3",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= var:a=3 var:b=2"},
      {"item without = is ignored", "/shop?foo&parseTime=True",
       "user= pass= net=tcp addr=127.0.0.1:3306 db=shop parseTime"},
      {"booleans",
       "/?allowNativePasswords=0&checkConnLiveness=FALSE&allowOldPasswords=1&"
       "allowCleartextPasswords=TRUE&interpolateParams=true&rejectReadOnly=1&multiStatements=1",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= !native !liveness cleartext old interpolate "
       "rejectReadOnly multi"},
      {"tls skip-verify any case", "/shop?tls=SKIP-VERIFY",
       "user= pass= net=tcp addr=127.0.0.1:3306 db=shop tls=skip"},
      {"tls preferred falls back", "/?tls=Preferred",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= tls=skip fallback"},
      {"tls true verifies the host", "u@tcp(db.example:3306)/shop?tls=true",
       "user=u pass= net=tcp addr=db.example:3306 db=shop tls=verify(db.example)"},
      {"tls false", "/?tls=0", "user= pass= net=tcp addr=127.0.0.1:3306 db="},
      {"durations", "/?timeout=1m30s&readTimeout=1.5s&writeTimeout=250ms&timeTruncate=1us",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= timeout=90000000000 read=1500000000 "
       "write=250000000 truncate=1000"},
      {"charset, collation, attributes, packet",
       "/?charset=utf8mb4,utf8&collation=utf8mb4_bin&"
       "connectionAttributes=app%3Ashop%2Cteam:x&maxAllowedPacket=0",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= var:charset=utf8mb4,utf8 collation=utf8mb4_bin "
       "attrs=app:shop,team:x maxpacket=0"},
      {"unsafe collation without interpolation", "/?collation=gbk_chinese_ci",
       "user= pass= net=tcp addr=127.0.0.1:3306 db= collation=gbk_chinese_ci"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = ParseDSN(c.dsn);
    // The error text is streamed only when the assertion fails, so it is never read from a
    // successful result.
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(Dump(*cfg), c.want);
  }
}

// Parsing stops at the first error, so each string reports exactly one, and the texts are compared
// in full.
TEST(ParseDSN, ReportsEveryError) {
  // The unescaped slash in Europe/Berlin becomes the last one, which leaves
  // host:3306)/shop?loc=Europe as the address; having a closing bracket but not at its end gives
  // the hint about escaping. In tcp(host/shop there is no closing bracket, so the address is
  // reported as unterminated. The database name is checked before the parameters, and those from
  // left to right. The unsafe collation fails only together with interpolateParams; alone it is
  // accepted above.
  const Case cases[] = {
      {"no slash", "shop", "invalid DSN: missing the slash separating the database name"},
      {"unescaped slash in a value", "app@tcp(host:3306)/shop?loc=Europe/Berlin",
       "invalid DSN: did you forget to escape a param value?"},
      {"unterminated address", "tcp(host/shop",
       "invalid DSN: network address not terminated (missing closing brace)"},
      {"bad database escape", "/sh%zzop", "invalid dbname \"sh%zzop\": invalid URL escape \"%zz\""},
      {"truncated database escape", "/shop%4",
       "invalid dbname \"shop%4\": invalid URL escape \"%4\""},
      {"tcp6 has no default", "tcp6/shop", "default addr for network 'tcp6' unknown"},
      {"bad bool", "/shop?parseTime=yes", "invalid bool value: yes"},
      {"unknown tls config", "/shop?tls=custom", "invalid value / unknown config name: custom"},
      {"bad tls escape", "/?tls=%zz",
       "invalid value for TLS config name: invalid URL escape \"%zz\""},
      {"server pub key", "/?serverPubKey=key1",
       "invalid value / unknown server pub key name: key1"},
      {"bad pub key escape", "/?serverPubKey=%g1",
       "invalid value for server pub key name: invalid URL escape \"%g1\""},
      {"bad duration", "/?timeout=abc", "time: invalid duration \"abc\""},
      {"duration without unit", "/?readTimeout=5", "time: missing unit in duration \"5\""},
      {"duration unknown unit", "/?writeTimeout=5d", "time: unknown unit \"d\" in duration \"5d\""},
      {"bad truncate", "/?timeTruncate=x",
       "invalid timeTruncate value: x, error: time: invalid duration \"x\""},
      {"compress", "/?compress=1", "compression not implemented yet"},
      {"strict", "/?strict=true",
       "strict mode has been removed; set sql_mode as a system variable instead"},
      {"unsafe collation", "/?interpolateParams=true&collation=sjis_bin",
       "invalid DSN: interpolateParams can not be used with unsafe collations"},
      {"attributes escape", "/?connectionAttributes=a%zz",
       "invalid connectionAttributes value: invalid URL escape \"%zz\""},
      {"unknown zone", "/?loc=Nowhere%2FCity", "unknown time zone Nowhere/City"},
      {"zone escaping the database", "/?loc=..%2Fetc%2Fpasswd", "time: invalid location name"},
      {"bad integer", "/?maxAllowedPacket=64M", "strconv.Atoi: parsing \"64M\": invalid syntax"},
      {"variable escape", "/?sql_mode=%zz", "invalid URL escape \"%zz\""},
      {"first failing item wins", "/?parseTime=x&compress=1", "invalid bool value: x"},
      {"database name before parameters", "/sh%zz?parseTime=yes",
       "invalid dbname \"sh%zz\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = ParseDSN(c.dsn);
    // If a string is wrongly accepted, the dump shows what it was parsed into.
    ASSERT_FALSE(cfg) << Dump(*cfg);
    EXPECT_EQ(cfg.error().message(), c.want);
  }
}

TEST(ParseDSN, ErrorsNeverShowThePassword) {
  // Each password contains the marker Zq9, and each string fails in a different place. In
  // app:se/Zq9%zz@tcp(db:3306) the part after the last slash would be taken for a database name
  // with a bad escape, and the usual message for that quotes the name.
  const char* dsns[] = {
      "app:Zq9-secret@tcp(db:3306/shop",
      "app:Zq9-secret@tcp(db:3306)/sh%zz",
      "app:Zq9-secret@tcp(db:3306)/shop?tls=x",
      "app:Zq9-secret@tcp6/shop",
      "app:Zq9-secret@tcp(db)/shop?loc=Europe/Paris",
      "app:Zq9-secret@tcp(db)",
      // A "/" inside the password, and no slash before the database name: the last slash is
      // the password's.
      "app:Zq9/secret@tcp(db:3306)",
      "app:se/Zq9%zz@tcp(db:3306)",
  };
  for (const char* dsn : dsns) {
    SCOPED_TRACE(dsn);
    auto cfg = ParseDSN(dsn);
    ASSERT_FALSE(cfg);
    // Looking for the marker alone also catches a message that quotes just a part of the password.
    EXPECT_EQ(cfg.error().message().find("Zq9"), std::string::npos) << cfg.error().message();
  }
}

// Parse errors keep their text and gain one fixed prefix. Callers that need the bare text have to
// use ParseDSN.
TEST(ConnectDSN, WrapsParseErrors) {
  auto db = ConnectDSN("shop");
  ASSERT_FALSE(db);
  EXPECT_EQ(
      db.error().message(),
      "failed to connect with dsn: invalid DSN: missing the slash separating the database name");
  auto bad = ConnectDSN("/shop?parseTime=yes");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to connect with dsn: invalid bool value: yes");
}

TEST(ParseDuration, FollowsGoSyntax) {
  struct D {
    const char* text;
    long long ns;
  };
  // Parts add up: 1h2m3s is 3723 seconds, and 4ms5us6ns appends 004005006 in nanoseconds. The sign
  // covers the whole value, so -1.5h is -5400 seconds. Zero may stand without a unit, while 5
  // alone is rejected in the parameter test above. The micro sign is accepted as well as the
  // letter u.
  const D ok[] = {{"0", 0},
                  {"+5s", 5000000000},
                  {"-1.5h", -5400000000000},
                  {".5ms", 500000},
                  {"1h2m3s4ms5us6ns", 3723004005006},
                  {"3\u00b5s", 3000},
                  {"1.000000001s", 1000000001}};
  for (const D& d : ok) {
    SCOPED_TRACE(d.text);
    auto got = ParseDuration(d.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->count(), d.ns);
  }
  // A number needs at least one digit, and nothing may trail the last unit. The long one has valid
  // syntax but exceeds what 64 signed bits hold, and it must fail instead of wrapping around.
  for (const char* bad : {"", "-", ".s", "1s.", "9999999999999999999h"}) {
    SCOPED_TRACE(bad);
    auto got = ParseDuration(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), std::string("time: invalid duration \"") + bad + "\"");
  }
}

// A bare IPv6 address has colons but no port, so ::1 must be refused and not split at its last
// colon. With brackets the port is clear, and the brackets are dropped from the host.
TEST(SplitHostPort, TellsPairsFromBareHosts) {
  struct S {
    const char* address;
    bool ok;
    const char* host;
    const char* port;
  };
  const S cases[] = {{"h:1", true, "h", "1"},  {"[::1]:3307", true, "::1", "3307"},
                     {"h", false, "", ""},     {"::1", false, "", ""},
                     {"[::1]", false, "", ""}, {"/tmp/mysql.sock", false, "", ""}};
  for (const S& c : cases) {
    SCOPED_TRACE(c.address);
    std::string host, port;
    ASSERT_EQ(SplitHostPort(c.address, &host, &port), c.ok);
    // The outputs are checked only on success; callers can't rely on them after a false return.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace database

namespace database {
namespace {

// Both utf8_general_ci and utf8mb3_general_ci give 33, since servers differ in how they spell that
// character set.
TEST(CollationID, KnowsServerNamesAndBothUtf8Spellings) {
  const std::pair<const char*, int> known[] = {
      {"armscii8_bin", 64},       {"utf8mb4_general_ci", 45},  {"utf8mb4_bin", 46},
      {"utf8mb3_general_ci", 33}, {"utf8_general_ci", 33},     {"binary", 63},
      {"latin1_german1_ci", 5},   {"utf8mb4_0900_ai_ci", 255}, {"utf8mb4_vietnamese_ci", 247}};
  for (const auto& [name, id] : known) {
    SCOPED_TRACE(name);
    // Checked before the value is read on the next line, which would be undefined for an empty
    // optional.
    ASSERT_TRUE(CollationID(name).has_value());
    EXPECT_EQ(*CollationID(name), id);
  }
  // Names must match exactly: upper case or a trailing blank makes a known collation unknown, and
  // the empty name has no number either.
  for (const char* unknown : {"", "klingon_ci", "UTF8MB4_BIN", "utf8mb4_bin "}) {
    EXPECT_FALSE(CollationID(unknown).has_value()) << unknown;
  }
}

}  // namespace
}  // namespace database
