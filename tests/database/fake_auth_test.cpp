// The authentication paths against a scripted server: the plugins MariaDB does not offer
// (caching_sha2_password, sha256_password, clear and old passwords), the handshake response's
// fields and plugin switches. Refusals are in fake_refusal_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "database/auth.hpp"
#include "database/conn.hpp"
#include "database/session.hpp"
#include "fake_server.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::CaptureFd;
using testing::FakeConn;
using testing::FakeServer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ParseHello;

std::string Sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The server's check of a caching_sha2_password response against its stored
// SHA256(SHA256(password)).
bool Sha2ResponseMatches(std::string_view response, std::string_view scramble,
                         std::string_view password) {
  const std::string stored = Sha256(Sha256(password));
  if (response.size() != 32) return false;
  std::string mask = Sha256(stored + std::string(scramble)), candidate(response);
  for (std::size_t i = 0; i < 32; ++i) candidate[i] = char(candidate[i] ^ mask[i]);
  return Sha256(candidate) == stored;
}

// An RSA key pair the fake server hands out as the server's public key.
class RsaKey {
 public:
  RsaKey() : key_(EVP_RSA_gen(2048)) {}
  ~RsaKey() { EVP_PKEY_free(key_); }
  std::string PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(n));
    BIO_free(bio);
    return pem;
  }
  std::string Decrypt(std::string_view sealed) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    std::size_t n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    EVP_PKEY_decrypt(ctx, nullptr, &n, in, sealed.size());
    std::string out(n, '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, in,
                         sealed.size()) <= 0)
      n = 0;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
  }

 private:
  EVP_PKEY* key_;
};

// (password + NUL) XOR scramble, as the client encrypts it.
std::string Masked(std::string_view password, std::string_view scramble) {
  std::string plain = std::string(password) + '\0';
  for (std::size_t i = 0; i < plain.size(); ++i)
    plain[i] = char(plain[i] ^ scramble[i % scramble.size()]);
  return plain;
}

TEST(FakeAuth, CachingSha2FastPath) {
  FakeServer server([](FakeConn& c) {
    c.Greet("caching_sha2_password");
    const auto hello = ParseHello(c.Receive().value_or(""));
    EXPECT_EQ(hello.plugin, "caching_sha2_password");
    EXPECT_TRUE(Sha2ResponseMatches(hello.auth, c.scramble, "pw"));
    c.Send("\x01\x03"s);
    c.Ok();
    c.ServeVersionAndPing("5.5.62");
    c.Drain();
  });
  auto db = ConnectDSN(server.Dsn("shop"));
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ((*db)->ServerVersion(), "5.5.62");
  EXPECT_FALSE((*db)->Capabilities().DatetimePrecisionSupported);
}

TEST(FakeAuth, HandshakeCarriesCollationDatabaseAndAttributesInOrder) {
  testing::ParsedHello hello;
  FakeServer server([&](FakeConn& c) {
    c.Greet();
    hello = ParseHello(c.Receive().value_or(""));
    c.Ok();
    c.ServeVersionAndPing();
    c.Drain();
  });
  auto db =
      ConnectDSN(server.Dsn("shop?collation=utf8mb4_bin&clientFoundRows=true&multiStatements=1&"
                            "connectionAttributes=app:shop,skipped,team:data"));
  ASSERT_TRUE(db) << db.error().message();
  db->reset();
  EXPECT_EQ(hello.user, "app");
  EXPECT_EQ(hello.database, "shop");
  EXPECT_EQ(hello.collation, 46);
  EXPECT_EQ(hello.plugin, "mysql_native_password");
  EXPECT_EQ(hello.auth, ScrambleNativePassword("abcdefghijklmnopqrst", "pw"));
  const std::uint32_t want = kClientFoundRows | kClientMultiStatements | kClientConnectWithDB |
                             kClientProtocol41 | kClientPluginAuth | kClientConnectAttrs;
  EXPECT_EQ(hello.capabilities & want, want);
  EXPECT_EQ(hello.capabilities & (kClientLocalFiles | kClientSSL), 0u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : hello.attributes) keys.push_back(k + "=" + (k == "_pid" ? "" : v));
  EXPECT_THAT(keys,
              ::testing::ElementsAre("_client_name=vantrex", "_os=linux", "_platform=amd64",
                                     "_pid=", "_server_host=127.0.0.1", "app=shop", "team=data"));
}

TEST(FakeAuth, CachingSha2FullAuthenticationWithTheServerKey) {
  RsaKey key;
  std::string received;
  FakeServer server([&](FakeConn& c) {
    c.Greet("caching_sha2_password");
    c.Receive();
    c.Send("\x01\x04"s);
    EXPECT_EQ(c.Receive(), "\x02"s);  // asks for the public key
    c.Send("\x01"s + key.PublicPem());
    received = key.Decrypt(c.Receive().value_or(""));
    c.Ok();
    c.ServeVersionAndPing();
    c.Drain();
  });
  auto db = ConnectDSN(server.Dsn());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(received, Masked("pw", "abcdefghijklmnopqrst"));
}

TEST(FakeAuth, Sha256PasswordEncryptsWithTheServerKey) {
  RsaKey key;
  std::string received;
  FakeServer server([&](FakeConn& c) {
    c.Greet("sha256_password");
    EXPECT_EQ(ParseHello(c.Receive().value_or("")).auth, "\x01"s);
    c.Send("\x01"s + key.PublicPem());
    received = key.Decrypt(c.Receive().value_or(""));
    c.Ok();
    c.ServeVersionAndPing();
    c.Drain();
  });
  auto db = ConnectDSN(server.Dsn());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(received, Masked("pw", "abcdefghijklmnopqrst"));
}

const std::string kZeroEndedNonce = "0123456789abcdef0123456789abcde\0"s;

TEST(FakeAuth, AuthSwitchToClearOldNativeAndEd25519) {
  struct Case {
    const char* name;
    std::string switch_packet;
    std::string params;
    std::string want_answer;
  };
  const Case cases[] = {
      {"clear text",
       "\xFE"
       "mysql_clear_password\0"s,
       "?allowCleartextPasswords=1", "pw\0"s},
      {"old password", "\xFE"s, "?allowOldPasswords=1",
       ScrambleOldPassword("abcdefgh", "pw") + '\0'},
      {"native with a new scramble",
       "\xFE"
       "mysql_native_password\0"
       "ABCDEFGHIJKLMNOPQRST\0"s,
       "", ScrambleNativePassword("ABCDEFGHIJKLMNOPQRST", "pw")},
      // A nonce whose last byte is zero keeps it: it is not a terminator.
      {"ed25519 nonce ending in zero",
       "\xFE"
       "client_ed25519\0"s +
           kZeroEndedNonce,
       "", Ed25519Sign(kZeroEndedNonce, "pw")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string answer;
    FakeServer server([&](FakeConn& c) {
      c.Greet();
      c.Receive();
      c.Send(k.switch_packet);
      answer = c.Receive().value_or("");
      c.Ok();
      c.ServeVersionAndPing();
      c.Drain();
    });
    auto db = ConnectDSN(server.Dsn(k.params));
    ASSERT_TRUE(db) << db.error().message();
    db->reset();
    EXPECT_EQ(answer, k.want_answer);
  }
}

}  // namespace
}  // namespace database
