/*
 * Checks the client side of MySQL and MariaDB password login against independent evidence:
 * published key and hash values, libsodium's signature verifier, and the server's own SHA-1 check
 * redone with OpenSSL. Base64 and Sha1 turn raw bytes into forms the tests can compare. The last
 * test goes through MakeAuthPlugin with a restrictive config and pins down error texts and stderr
 * output. The tests share no state, so their order does not matter.
 */
#include "database/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <string>

#include "base/result.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating NUL. A
  // 32-byte key needs 4 * 11 + 1 = 45; the call returns 44, and dropping the one '=' leaves the 43
  // characters of the vectors.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string Sha1(std::string_view data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  // The length is passed because a digest may contain zero bytes.
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// MariaDB's own test results list these public keys for client_ed25519 passwords.
TEST(Ed25519, PublicKeysMatchMariaDBVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"foo", "vubFBzIrapbfHct1/J72dnUryz5VS7lA6XHH8sIx4TI"},
      {"foobar", "qv2mG6HWCuy32Slb5xhV4THStewNz2VINVPbgk+XAJ8"},
      {"foo bar", "Y5fV74JAVRMOK2cdnUsYS+WW9sXaaL/o+6WGKOgqnzc"},
      {"bar", "pfzkeWMzkTefY1oshXS+/kATeN51M+4jxi3/cbyTd10"},
      {"secret", "ZIcWKRWo7JNfR8FuyvImO+gRTE5aM9tj4RLiWMX0JMI"},
  };
  for (const auto& [password, key] : vectors) {
    SCOPED_TRACE(password);
    EXPECT_EQ(Base64(Ed25519PublicKey(password)), key);
  }
}

TEST(Ed25519, SignaturesVerifyAsStandardEd25519) {
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // Key and signature are derived from the password in separate calls, so they verify only if both
  // arrive at the same key pair, also for an empty password and for one longer than 32 bytes.
  for (const char* password :
       {"secret", "", "a much longer password than thirty-two bytes of seed"}) {
    SCOPED_TRACE(password);
    const std::string sig = Ed25519Sign(nonce, password);
    const std::string key = Ed25519PublicKey(password);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                          reinterpret_cast<const unsigned char*>(nonce.data()),
                                          nonce.size(),
                                          reinterpret_cast<const unsigned char*>(key.data())),
              0);
  }
}

// OLD_PASSWORD('password') is the published 5d2e19393cc5ef67.
TEST(OldPassword, HashMatchesThePublishedValue) {
  std::uint32_t hash[2];
  OldPasswordHash("password", hash);
  EXPECT_EQ(hash[0], 0x5d2e1939u);
  EXPECT_EQ(hash[1], 0x3cc5ef67u);
  OldPasswordHash("pass word\t", hash);  // spaces and tabs do not count
  EXPECT_EQ(hash[0], 0x5d2e1939u);
  const std::string scrambled = ScrambleOldPassword("12345678", "password");
  EXPECT_EQ(scrambled.size(), 8u);
  // The cast avoids sign extension where char is signed. The bound is 33, so a zero byte or a
  // space would fail.
  for (char c : scrambled) EXPECT_GE(std::uint8_t(c), 64u - 31u);
}

// The server stores SHA1(SHA1(pw)), shown by PASSWORD('password') as
// *2470C0C06DEE42FD1618BB99005ADCA2EC9D1E19, and accepts a response r when
// SHA1(r XOR SHA1(scramble + stored)) equals the stored value.
TEST(NativePassword, ResponsePassesTheServerCheck) {
  // The s suffix keeps all 20 bytes: the thirteenth is zero and would end a plain C string after
  // 12.
  const std::string stored =
      "\x24\x70\xC0\xC0\x6D\xEE\x42\xFD\x16\x18\xBB\x99\x00\x5A\xDC\xA2\xEC\x9D\x1E\x19"s;
  const std::string scramble = "abcdefghijklmnopqrst";
  const std::string response = ScrambleNativePassword(scramble, "password");
  ASSERT_EQ(response.size(), 20u);
  std::string mask = Sha1(scramble + stored), candidate = response;
  // Undoing the XOR leaves SHA1(password), and hashing that once more must give the stored value.
  for (std::size_t i = 0; i < 20; ++i) candidate[i] = char(candidate[i] ^ mask[i]);
  EXPECT_EQ(Sha1(candidate), stored);
  EXPECT_EQ(ScrambleNativePassword(scramble, ""), "");
}

TEST(AuthPlugins, RefuseWhatTheDSNDoesNotAllow) {
  ClientConfig cfg;
  cfg.AllowNativePasswords = false;
  // ctx holds a pointer to cfg, so cfg must stay alive while ctx is used.
  const AuthContext ctx{&cfg, false, false};
  struct Case {
    const char* plugin;
    const char* error;
  };
  const Case cases[] = {
      {"mysql_native_password", "this user requires mysql native password authentication"},
      {"mysql_clear_password",
       "this user requires clear text authentication. If you still want to use it, please add "
       "'allowCleartextPasswords=1' to your DSN"},
      {"dialog", "this authentication plugin is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    testing::CaptureFd err(2);
    auto p = MakeAuthPlugin(c.plugin, ctx);
    const std::string diag = err.Release();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.error);
    // Only the unknown plugin name writes a diagnostic; a refusal caused by the config is silent
    // on stderr.
    if (std::string_view(c.plugin) == "dialog") {
      EXPECT_THAT(diag, ::testing::MatchesRegex(
                            "\\[mysql\\] .* auth\\.cpp:[0-9]+: unknown auth plugin:dialog\n"));
    } else {
      EXPECT_EQ(diag, "");
    }
  }
  auto old = MakeAuthPlugin("mysql_old_password", ctx);
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().message().starts_with(
      "this user requires old password authentication. If you still want to use it, please add "
      "'allowOldPasswords=1' to your DSN."));
  auto ed = MakeAuthPlugin("client_ed25519", ctx);
  ASSERT_TRUE(ed);
  // Creating the plugin succeeds under this config; the nine-byte nonce is refused only once
  // Initial sees it.
  auto short_nonce = (*ed)->Initial("too short");
  ASSERT_FALSE(short_nonce);
  EXPECT_EQ(short_nonce.error().message(), "malformed packet");
}

}  // namespace
}  // namespace database
