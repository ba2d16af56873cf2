// Verified TLS checks the server's identity: a certificate from a trusted CA but for another
// address is refused before any credential is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>

#include "database/session.hpp"
#include "fake_server.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::FakeConn;
using testing::FakeServer;

// Accepts TLS on the connection with the test server's certificate, which names localhost
// and 127.0.0.1 only.
void AcceptTls(FakeConn& c, const std::string& tls_dir) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, (tls_dir + "/server.pem").c_str());
  SSL_CTX_use_PrivateKey_file(ctx, (tls_dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, c.fd());
  EXPECT_NE(SSL_accept(ssl), 1) << "the client accepted a certificate for another address";
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

TEST(Tls, VerifiedModeRefusesACertificateForAnotherAddress) {
  VX_REQUIRE_SERVER(env);
  if (env.ca.empty()) GTEST_SKIP() << "no test CA (MARIADB_CA not set)";
  const std::string tls_dir = env.ca.substr(0, env.ca.rfind('/'));
  bool saw_credentials = false;
  FakeServer server(
      [&](FakeConn& c) {
        c.Greet("mysql_native_password", FakeConn::kServerCaps | kClientSSL);
        auto request = c.Receive();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->size(), 32u);  // the SSLRequest, no user or password in it
        AcceptTls(c, tls_dir);
        saw_credentials = c.Receive().has_value();
      },
      0xFFFFFF, 0x7F000002);  // 127.0.0.2
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string restore = saved ? saved : "";
  ::setenv("SSL_CERT_FILE", env.ca.c_str(), 1);
  auto db = ConnectDSN(server.Dsn("?tls=true"));
  if (saved)
    ::setenv("SSL_CERT_FILE", restore.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "failed to connect with dsn: tls: failed to verify certificate: IP address mismatch");
  EXPECT_FALSE(saw_credentials);
}

}  // namespace
}  // namespace database
