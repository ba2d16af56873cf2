// The session against the real MariaDB: transports, authentication, session settings, TLS,
// the retry rule after a killed connection, and the logger's lines.
#include "database/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "server_env.hpp"

namespace database {
namespace {

using testing::CaptureFd;
using testing::Connect;
using testing::Exec;
using ::testing::HasSubstr;
using testing::KillConnection;
using ::testing::MatchesRegex;
using testing::One;

TEST(Session, ConnectsOverTcpAndUnixSocket) {
  VX_REQUIRE_SERVER(env);
  for (const std::string& dsn : {env.Tcp(), env.Unix()}) {
    // The trace starts at the first '@', so a failure names the transport and address without the
    // text in front of them.
    SCOPED_TRACE(dsn.substr(dsn.find('@')));
    // The capture begins before the connection is opened, so the check on out.Release() covers the
    // opening, the queries and the reuse of the connection alike.
    CaptureFd out(1);
    auto db = Connect(dsn);
    ASSERT_TRUE(db);
    EXPECT_THAT(db->ServerVersion(), HasSubstr("MariaDB"));
    EXPECT_TRUE(db->Capabilities().NullTextMeansNoDefault);
    EXPECT_TRUE(db->Capabilities().DatetimePrecisionSupported);
    EXPECT_EQ(One(*db, "SELECT 1 + 1"), "2");
    // The idle connection left by the version query and the ping is reused.
    const std::string id = One(*db, "SELECT CONNECTION_ID()");
    EXPECT_EQ(One(*db, "SELECT CONNECTION_ID()"), id);
    EXPECT_EQ(out.Release(), "");
  }
}

TEST(Session, RefusedLoginsCarryTheServerText) {
  VX_REQUIRE_SERVER(env);
  struct Case {
    const char* name;
    std::string dsn;
    std::string error;
  };
  // Messages of the form "Error number (state)" carry the server's own answer, the others are the
  // client's. The charset list is tried in order and the last refusal is reported, hence
  // 'nosuch2'. Percent escapes are decoded before a name is checked: "utf8mb4%3BDO%201" is refused
  // as "utf8mb4;DO 1". A variable's name ends at the first '=', so "sql_mode,@x:=SLEEP(1)" yields
  // the name "sql_mode,@x:".
  const Case cases[] = {
      {"wrong password", env.user + ":wrong-pw@unix(" + env.socket + ")/",
       "failed to connect with dsn: Error 1045 (28000): Access denied for user "
       "'vantrex'@'localhost' "
       "(using password: YES)"},
      {"unknown database", env.Unix("/vx_sess_nope"),
       "failed to connect with dsn: Error 1049 (42000): Unknown database 'vx_sess_nope'"},
      {"unknown system variable", env.Unix("/?parsetime=true"),
       "failed to connect with dsn: Error 1193 (HY000): Unknown system variable 'parsetime'"},
      {"every charset refused", env.Unix("/?charset=nosuch,nosuch2"),
       "failed to connect with dsn: Error 1115 (42000): Unknown character set: 'nosuch2'"},
      {"charset that is not a name", env.Unix("/?charset=utf8mb4%3BDO%201"),
       "failed to connect with dsn: invalid charset name: \"utf8mb4;DO 1\""},
      {"variable that is not a name", env.Unix("/?sql_mode,@x:=SLEEP(1)"),
       "failed to connect with dsn: invalid system variable name: \"sql_mode,@x:\""},
      {"unknown collation", env.Unix("/?collation=klingon_ci"),
       "failed to connect with dsn: unknown collation: \"klingon_ci\""},
      {"nothing listening", "u:pw@tcp(127.0.0.1:1)/",
       "failed to connect with dsn: dial tcp 127.0.0.1:1: connect: connection refused"},
      {"no socket file", "u:pw@unix(/nonexistent/mysqld.sock)/",
       "failed to connect with dsn: dial unix /nonexistent/mysqld.sock: connect: no such file or "
       "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFd out(1);
    CaptureFd err(2);
    auto s = ConnectDSN(c.dsn);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(out.Release(), "");  // opening failures write no session logger line
    // This runs for each case, but only the first DSN holds this password, so only there can the
    // search find anything.
    EXPECT_EQ(err.Release().find("wrong-pw"), std::string::npos);
  }
}

TEST(Session, AppliesCharsetCollationAndSystemVariables) {
  VX_REQUIRE_SERVER(env);
  // The first charset does not exist, so the session has to fall back to latin1, the charset that
  // the requested collation belongs to. The escapes decode to quoted SQL strings: %27%2B00%3A00%27
  // is '+00:00' with its quotes.
  auto db =
      Connect(env.Tcp("/?charset=nosuch,latin1&collation=latin1_german1_ci&sql_mode=%27ANSI%27&"
                      "time_zone=%27%2B00%3A00%27&maxAllowedPacket=0"));
  ASSERT_TRUE(db);
  auto row = db->QueryRow(
      "SELECT @@character_set_client, @@collation_connection, @@sql_mode, @@time_zone");
  // Two layers are checked before the cells are read: the query may fail, or it may succeed
  // without returning a row.
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().message());
  EXPECT_EQ((**row)[0], "latin1");
  EXPECT_EQ((**row)[1], "latin1_german1_ci");
  // The server expands ANSI into a list of modes when the variable is read back, so only a
  // substring can be compared.
  EXPECT_THAT((**row)[2].value_or(""), HasSubstr("ANSI"));
  EXPECT_EQ((**row)[3], "+00:00");
  auto plain = Connect(env.Tcp("/?collation=utf8mb4_bin"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(One(*plain, "SELECT @@collation_connection"), "utf8mb4_bin");
  auto interpolated = Connect(env.Tcp("/?interpolateParams=true"));
  ASSERT_TRUE(interpolated);
  // The quote, the backslash and the newline must arrive unchanged whichever way the parameters
  // travel. CONCAT turns the integer into text, so the four characters of the string are followed
  // by "-5".
  EXPECT_EQ(One(*interpolated, "SELECT CONCAT(?, ?)", {std::string("a'\\\n"), std::int64_t(-5)}),
            "a'\\\n-5");
}

TEST(Session, Ed25519Accounts) {
  VX_REQUIRE_SERVER(env);
  auto admin = Connect(env.Unix());
  ASSERT_TRUE(admin);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    Exec(*admin, std::string("DROP USER IF EXISTS 'vx_sess_ed'@'") + host + "'");
    Exec(*admin, std::string("CREATE USER 'vx_sess_ed'@'") + host +
                     "' IDENTIFIED VIA ed25519 USING PASSWORD('s3cret pw')");
  }
  for (const std::string& dsn : {"vx_sess_ed:s3cret pw@unix(" + env.socket + ")/",
                                 "vx_sess_ed:s3cret pw@tcp(127.0.0.1:" + env.port + ")/"}) {
    SCOPED_TRACE(dsn);
    auto db = Connect(dsn);
    ASSERT_TRUE(db);
    // CURRENT_USER() names the account that was matched, not the login that was sent. The pattern
    // leaves the host open because either of the two accounts may have been chosen.
    EXPECT_EQ(One(*db, "SELECT CURRENT_USER() LIKE 'vx_sess_ed@%'"), "1");
  }
  auto wrong = ConnectDSN("vx_sess_ed:nope@unix(" + env.socket + ")/");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "failed to connect with dsn: Error 1045 (28000): Access denied for user "
            "'vx_sess_ed'@'localhost' (using password: YES)");
}

TEST(Session, KilledIdleConnectionIsReplaced) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Tcp());
  auto admin = Connect(env.Unix());
  ASSERT_TRUE(db && admin);
  const std::string first = One(*db, "SELECT CONNECTION_ID()");
  // The connection of db lies idle at this point, and KillConnection returns only after the server
  // has dropped it, so the next query is certain to meet a dead connection.
  KillConnection(*admin, first);
  CaptureFd err(2);
  const std::string second = One(*db, "SELECT CONNECTION_ID()");
  const std::string diag = err.Release();
  EXPECT_NE(second, first);
  // One() returns failures as text beginning with "error: ", which would also differ from the
  // first id. Requiring digits proves that the second query really succeeded.
  EXPECT_THAT(second, MatchesRegex("[0-9]+"));
  // MatchesRegex has to match the whole text, so exactly one diagnostic line is allowed. Its
  // ending depends on what the check finds on the killed socket, and both endings are accepted.
  EXPECT_THAT(diag, MatchesRegex("\\[mysql\\] [0-9/]+ [0-9:]+ pool\\.cpp:[0-9]+: closing bad idle "
                                 "connection: (EOF|unexpected read from socket)\n"));
}

// Without the liveness check the killed connection is only found broken when the statement's
// reply does not come: the read is run once more on a fresh connection, and only the client's
// diagnostic line tells of it.
TEST(Session, KilledConnectionWithoutLivenessCheckIsReadAgain) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Tcp("/?checkConnLiveness=false"));
  auto admin = Connect(env.Unix());
  ASSERT_TRUE(db && admin);
  const std::string first = One(*db, "SELECT CONNECTION_ID()");
  KillConnection(*admin, first);
  CaptureFd err(2);
  CaptureFd out(1);
  auto r = db->Query("SELECT CONNECTION_ID()");
  // Stdout is restored before the first assertion because GoogleTest reports failures there. The
  // stderr capture can stay active until its text is compared.
  const std::string trace = out.Release();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_NE(r->rows[0][0], first);
  // The full match admits a single line, so one broken connection may be reported and no more. The
  // wording depends on whether the socket was closed in order or reset.
  EXPECT_THAT(err.Release(), MatchesRegex("\\[mysql\\] [0-9/]+ [0-9:]+ conn\\.cpp:[0-9]+: "
                                          "(unexpected EOF|read: connection reset by peer)\n"));
  EXPECT_EQ(trace, "");  // nothing failed in the end
}

// A statement that the server refuses is not run again: the connection stays the same.
TEST(Session, ServerErrorsAreNotRunAgain) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Tcp());
  ASSERT_TRUE(db);
  const std::string id = One(*db, "SELECT CONNECTION_ID()");
  CaptureFd out(1);
  auto r = db->Query("SELECT * FROM information_schema.no_such_view");
  const std::string trace = out.Release();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsServer());
  EXPECT_EQ(r.error().code(), 1109);
  EXPECT_EQ(One(*db, "SELECT CONNECTION_ID()"), id);
  // Each logger line starts with "\r\n", as the next test spells out, so counting '\r' counts
  // traced statements. A second one would mean that the refused statement had been run again.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\r'), 1) << trace;
}

TEST(Session, FailedStatementIsTracedWithTheCallSite) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Unix());
  ASSERT_TRUE(db);
  // Only the database is created. The table is left missing so that the statement fails on it with
  // error 1146.
  Exec(*db, "CREATE DATABASE IF NOT EXISTS vx_sess");
  CaptureFd out(1);
  const CallSite site = std::source_location::current();
  // The line number is taken relative to the statement just above, where the call site is
  // recorded. Keep the two adjacent: a line inserted between them makes the expected location
  // wrong.
  const int line = __LINE__ - 1;
  std::vector<Param> params = {std::string("it's"), std::int64_t(3)};
  auto r = db->Query("SELECT * FROM vx_sess.missing WHERE a = ? AND b = ?", params, site);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Error 1146 (42S02): Table 'vx_sess.missing' doesn't exist");
  const std::string where = std::string(__FILE__) + ":" + std::to_string(line);
  // The whole capture must be this one entry: time, call site, error, duration, row field and
  // statement, with terminal colour codes between them. The parameters are written into the SQL as
  // literals, so it's appears as 'it''s' and the integer as a bare 3.
  EXPECT_THAT(out.Release(),
              MatchesRegex(
                  "\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \033\\[31;1m" + where +
                  " \033\\[35;1mError 1146 \\(42S02\\): Table 'vx_sess.missing' doesn't "
                  "exist\n\033\\[0m\033\\[33m\\[[0-9]+\\.[0-9]{3}ms\\] \033\\[34;1m\\[rows:-\\]"
                  "\033\\[0m SELECT \\* FROM vx_sess.missing WHERE a = 'it''s' AND b = 3\n"));
}

TEST(Session, TlsModes) {
  VX_REQUIRE_SERVER(env);
  if (env.ca.empty()) GTEST_SKIP() << "the server has no TLS certificate (MARIADB_CA not set)";
  // The server reports an empty SSL_VERSION for an unencrypted session, which the plain connection
  // below confirms, so a TLS version here proves that encryption is in use.
  const std::string status =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'SSL_VERSION'";
  for (const char* mode : {"skip-verify", "preferred"}) {
    SCOPED_TRACE(mode);
    CaptureFd err(2);
    auto db = Connect(env.Tcp(std::string("/?tls=") + mode));
    ASSERT_TRUE(db);
    EXPECT_THAT(One(*db, status), MatchesRegex("TLSv1\\.[23]"));
    // Each call returns the connection to the pool and takes it out again, which exercises the
    // liveness check on an idle TLS connection.
    EXPECT_EQ(One(*db, status), One(*db, status));
    EXPECT_EQ(err.Release(), "");  // the idle TLS connection passes the liveness check
  }
  auto plain = Connect(env.Tcp());
  ASSERT_TRUE(plain);
  EXPECT_EQ(One(*plain, status), "");
  const char* saved = std::getenv("SSL_CERT_FILE");
  // The value is copied because the pointer from getenv may become invalid once the environment is
  // changed.
  const std::string restore = saved ? saved : "";
  ::unsetenv("SSL_CERT_FILE");
  // With SSL_CERT_FILE unset, the test server's own certificate authority is unknown to the
  // client, so verification has to fail. The same mode succeeds below once the variable names that
  // authority's file.
  auto untrusted = ConnectDSN(env.Tcp("/?tls=true"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(),
            "failed to connect with dsn: tls: failed to verify certificate: self-signed "
            "certificate in certificate chain");
  ::setenv("SSL_CERT_FILE", env.ca.c_str(), 1);
  // The certificate has to be valid for the address as well as for the name, since verification
  // compares it with the host given in the DSN.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto db =
        Connect(env.user + ":" + env.password + "@tcp(" + host + ":" + env.port + ")/?tls=true");
    ASSERT_TRUE(db);
    EXPECT_THAT(One(*db, status), MatchesRegex("TLSv1\\.[23]"));
  }
  // A socket path supplies no host to compare with the certificate, so verification is refused
  // even though the authority is now known.
  auto no_name = ConnectDSN(env.Unix("/?tls=true"));
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(),
            "failed to connect with dsn: tls: no server name to verify the certificate against");
  // The old pointer serves only to tell whether the variable was set. Its value comes from the
  // copy, and a variable that was unset is removed again rather than left empty.
  if (saved)
    ::setenv("SSL_CERT_FILE", restore.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace database
