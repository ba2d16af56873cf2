#include "database/pg_dsn.hpp"

#include <gtest/gtest.h>

#include <string>

#include "database/dialect.hpp"

namespace database {
namespace {

TEST(DialectOf, PicksPostgreSQLByPrefixOrFirstKeyword) {
  struct Case {
    const char* dsn;
    Dialect want;
  };
  const Case cases[] = {
      {"postgres://u:p@db/shop", Dialect::PostgreSQL},
      {"postgresql:///shop?host=/run/postgresql", Dialect::PostgreSQL},
      {"host=db dbname=shop", Dialect::PostgreSQL},
      {"  dbname = shop", Dialect::PostgreSQL},
      {"service=prod", Dialect::PostgreSQL},
      {"user:pass@tcp(127.0.0.1:3306)/shop", Dialect::MySQL},
      {"/shop", Dialect::MySQL},
      {"", Dialect::MySQL},
      // A MySQL user name may hold "=": only a libpq keyword makes the key/value form.
      {"a=b:pass@tcp(db)/shop", Dialect::MySQL},
      {"hosts=db dbname=shop", Dialect::MySQL},
      {"mysql://u@db/shop", Dialect::MySQL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    EXPECT_EQ(DialectOf(c.dsn), c.want);
  }
}

TEST(PgParseDSN, SplitsOwnKeysOffAndKeepsTheRestForLibpq) {
  struct Case {
    const char* name;
    const char* dsn;
    const char* conninfo;
    const char* search_path;
    long long timeout_ms;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"url",
       "postgres://app:p%40ss@db:5432/shop?sslmode=verify-full&readTimeout=2s&search_path=sales",
       "postgres://app:p%40ss@db:5432/shop?sslmode=verify-full",
       "sales",
       2000,
       {"p%40ss", "p@ss"}},
      {"url without own keys", "postgresql://db/shop", "postgresql://db/shop", "", 0, {}},
      {"url, password as a parameter",
       "postgres://db/shop?password=s%20t&readTimeout=0s",
       "postgres://db/shop?password=s%20t",
       "",
       0,
       {"s%20t", "s t"}},
      {"key/value, quoted",
       "host=db password='a b\\'c' search_path = 'x y' dbname=shop",
       "host='db' password='a b\\'c' dbname='shop'",
       "x y",
       0,
       {"a b'c"}},
      {"key/value, bare escapes",
       "host=db password=a\\ b readTimeout=150ms",
       "host='db' password='a b'",
       "",
       150,
       {"a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = pg::ParseDSN(c.dsn);
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(spec->conninfo, c.conninfo);
    EXPECT_EQ(spec->search_path, c.search_path);
    EXPECT_EQ(
        spec->read_timeout
            ? std::chrono::duration_cast<std::chrono::milliseconds>(*spec->read_timeout).count()
            : 0,
        c.timeout_ms);
    EXPECT_EQ(spec->secrets, c.secrets);
  }
}

TEST(PgParseDSN, SystemRootsMeanTheSystemStoreAndVerifyFull) {
  ::setenv("SSL_CERT_FILE", "/etc/ssl/my roots.pem", 1);
  auto url = pg::ParseDSN("postgres://db/shop?sslrootcert=system");
  auto kv = pg::ParseDSN("host=db sslrootcert=system sslmode=verify-full");
  auto weak = pg::ParseDSN("host=db sslmode=require sslrootcert=system");
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(url && kv);
  EXPECT_EQ(url->conninfo,
            "postgres://db/shop?sslrootcert=/etc/ssl/my%20roots.pem&sslmode=verify-full");
  EXPECT_EQ(kv->conninfo, "host='db' sslrootcert='/etc/ssl/my roots.pem' sslmode='verify-full'");
  ASSERT_FALSE(weak);
  EXPECT_EQ(
      weak.error().message(),
      "weak sslmode \"require\" may not be used with sslrootcert=system (use \"verify-full\")");
}

TEST(PgParseDSN, ErrorsShowNoValue) {
  const char* cases[] = {"host=db password='secret", "host=db secret", "host=db readTimeout=x1"};
  for (const char* dsn : cases) {
    SCOPED_TRACE(dsn);
    auto spec = pg::ParseDSN(dsn);
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message().find("secret"), std::string::npos) << spec.error().message();
  }
  EXPECT_EQ(pg::ParseDSN("host=db readTimeout=x1").error().message(),
            "invalid readTimeout: time: invalid duration \"x1\"");
}

TEST(PgRedact, HidesEverySecretLongestFirst) {
  EXPECT_EQ(pg::Redact("bad \"pass\" and \"passpass\"", {"pass", "passpass"}),
            "bad \"xxxxx\" and \"xxxxx\"");
  EXPECT_EQ(pg::Redact("nothing here", {""}), "nothing here");
  EXPECT_EQ(pg::Redact("database \"vx_shop\" token \"x\"", {"x"}),
            "database \"vx_shop\" token \"xxxxx\"");
}

}  // namespace
}  // namespace database
