// Refusals while opening a connection against a scripted server: plugins the DSN does not
// allow, broken auth exchanges, server errors, bad greetings, missing TLS; and the fallbacks
// (unknown plugin, preferred TLS) that keep going.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "database/auth.hpp"
#include "database/session.hpp"
#include "fake_server.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::CaptureFd;
using testing::FakeConn;
using testing::FakeServer;
using ::testing::MatchesRegex;
using testing::ParseHello;

TEST(FakeAuth, AuthenticationFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeConn&)> script;
    std::string params;
    std::string error;
  };
  const Case cases[] = {
      {"clear text not allowed",
       [](FakeConn& c) {
         c.Greet();
         c.Receive();
         c.Send(
             "\xFE"
             "mysql_clear_password\0"s);
       },
       "",
       "this user requires clear text authentication. If you still want to use it, please add "
       "'allowCleartextPasswords=1' to your DSN"},
      {"second switch",
       [](FakeConn& c) {
         c.Greet();
         c.Receive();
         c.Send(
             "\xFE"
             "mysql_native_password\0"s);
         c.Receive();
         c.Send(
             "\xFE"
             "mysql_native_password\0"s);
       },
       "", "malformed packet"},
      {"ed25519 nonce too short",
       [](FakeConn& c) {
         c.Greet();
         c.Receive();
         c.Send(
             "\xFE"
             "client_ed25519\0"
             "short"s);
       },
       "", "malformed packet"},
      {"no key after the request",
       [](FakeConn& c) {
         c.Greet("caching_sha2_password");
         c.Receive();
         c.Send("\x01\x04"s);
         c.Receive();
         c.Ok();
       },
       "", std::string(kNoServerKey)},
      // TiDB's answer: the key request taken as the password.
      {"access denied instead of the key",
       [](FakeConn& c) {
         c.Greet("caching_sha2_password");
         c.Receive();
         c.Send("\x01\x04"s);
         EXPECT_EQ(c.Receive().value_or(""), "\x02");
         c.Error(1045, "28000", "Access denied for user 'sha2'@'127.0.0.1' (using password: YES)");
       },
       "",
       "unexpected resp from server for caching_sha2_password, perform full authentication: the "
       "server did not send its RSA public key, so the password cannot go over plain TCP; use "
       "tls=true (or tls=preferred / tls=skip-verify)"},
      {"caching sha2 key is not PEM",
       [](FakeConn& c) {
         c.Greet("caching_sha2_password");
         c.Receive();
         c.Send("\x01\x04"s);
         c.Receive();
         c.Send("\x01garbage"s);
       },
       "", "no pem data found, data: garbage"},
      {"sha256 key is not PEM",
       [](FakeConn& c) {
         c.Greet("sha256_password");
         c.Receive();
         c.Send("\x01junk"s);
       },
       "", "no Pem data found, data: junk"},
      {"native not allowed",
       [](FakeConn& c) {
         c.Greet();
         c.Receive();
       },
       "?allowNativePasswords=false", "this user requires mysql native password authentication"},
      {"access denied",
       [](FakeConn& c) {
         c.Greet();
         c.Receive();
         c.Error(1045, "28000", "Access denied for user 'app'@'localhost' (using password: YES)");
       },
       "", "Error 1045 (28000): Access denied for user 'app'@'localhost' (using password: YES)"},
      {"greeting is an error", [](FakeConn& c) { c.Error(1040, "", "Too many connections"); }, "",
       "Error 1040: Too many connections"},
      {"protocol 9",
       [](FakeConn& c) {
         c.Send(
             "\x09"
             "4.0\0"s);
       },
       "", "unsupported protocol version 9. Version 10 or higher is required"},
      {"no 4.1 protocol",
       [](FakeConn& c) {
         c.Greet("mysql_native_password", FakeConn::kServerCaps & ~kClientProtocol41);
       },
       "", "MySQL server does not support required protocol 41+"},
      {"TLS required but not offered",
       [](FakeConn& c) {
         c.Greet();
         c.Receive();
       },
       "?tls=skip-verify", "TLS requested but server does not support TLS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CaptureFd out(1);
    CaptureFd err(2);
    FakeServer server([&](FakeConn& c) {
      k.script(c);
      c.Drain();
    });
    auto db = ConnectDSN(server.Dsn(k.params));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "failed to connect with dsn: " + k.error);
    EXPECT_EQ(out.Release(), "");
  }
}

TEST(FakeAuth, UnknownPluginFallsBackToNativePassword) {
  std::string plugin;
  FakeServer server([&](FakeConn& c) {
    c.Greet("dialog");
    plugin = ParseHello(c.Receive().value_or("")).plugin;
    c.Ok();
    c.ServeVersionAndPing();
    c.Drain();
  });
  CaptureFd err(2);
  auto db = ConnectDSN(server.Dsn());
  const std::string diag = err.Release();
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(plugin, "mysql_native_password");
  EXPECT_THAT(diag,
              MatchesRegex(
                  "\\[mysql\\] [0-9/]{10} [0-9:]{8} auth\\.cpp:[0-9]+: unknown auth plugin:dialog\n"
                  "\\[mysql\\] [0-9/]{10} [0-9:]{8} handshake\\.cpp:[0-9]+: could not use "
                  "requested auth plugin 'dialog': this authentication plugin is not supported\n"));
}

TEST(FakeAuth, PreferredTlsFallsBackToPlaintext) {
  std::uint32_t caps = 0;
  FakeServer server([&](FakeConn& c) {
    c.Greet("mysql_native_password", FakeConn::kServerCaps & ~kClientSSL);
    caps = ParseHello(c.Receive().value_or("")).capabilities;
    c.Ok();
    c.ServeVersionAndPing();
    c.Drain();
  });
  auto db = ConnectDSN(server.Dsn("?tls=preferred"));
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(caps & kClientSSL, 0u);
}

}  // namespace
}  // namespace database
