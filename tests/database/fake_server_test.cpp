// The wire client against a scripted server: the authentication paths MariaDB does not
// offer, broken greetings, the retry rule, and broken or hostile packets.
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
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::CaptureFd;
using testing::FakeConn;
using testing::FakeServer;
using testing::ParseHello;

std::string Sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The server's check of a caching_sha2_password response against its stored
// SHA256(SHA256(password)).
bool Sha2ResponseMatches(std::string_view response, std::string_view scramble, std::string_view password) {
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
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, in, sealed.size()) <= 0) n = 0;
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
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = char(plain[i] ^ scramble[i % scramble.size()]);
  return plain;
}

TEST(FakeServer, CachingSha2FastPath) {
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

TEST(FakeServer, HandshakeCarriesCollationDatabaseAndAttributesInOrder) {
  testing::ParsedHello hello;
  FakeServer server([&](FakeConn& c) {
    c.Greet();
    hello = ParseHello(c.Receive().value_or(""));
    c.Ok();
    c.ServeVersionAndPing();
    c.Drain();
  });
  auto db = ConnectDSN(server.Dsn("shop?collation=utf8mb4_bin&clientFoundRows=true&multiStatements=1&"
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
  EXPECT_THAT(keys, ::testing::ElementsAre("_client_name=vantrex", "_os=linux", "_platform=amd64", "_pid=",
                                           "_server_host=127.0.0.1", "app=shop", "team=data"));
}

TEST(FakeServer, CachingSha2FullAuthenticationWithTheServerKey) {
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

TEST(FakeServer, Sha256PasswordEncryptsWithTheServerKey) {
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

TEST(FakeServer, AuthSwitchToClearOldNativeAndEd25519) {
  struct Case {
    const char* name;
    std::string switch_packet;
    std::string params;
    std::string want_answer;
  };
  const Case cases[] = {
      {"clear text", "\xFE" "mysql_clear_password\0"s, "?allowCleartextPasswords=1", "pw\0"s},
      {"old password", "\xFE"s, "?allowOldPasswords=1",
       ScrambleOldPassword("abcdefgh", "pw") + '\0'},
      {"native with a new scramble", "\xFE" "mysql_native_password\0" "ABCDEFGHIJKLMNOPQRST\0"s, "",
       ScrambleNativePassword("ABCDEFGHIJKLMNOPQRST", "pw")},
      // A nonce whose last byte is zero keeps it: it is not a terminator.
      {"ed25519 nonce ending in zero", "\xFE" "client_ed25519\0"s + kZeroEndedNonce, "",
       Ed25519Sign(kZeroEndedNonce, "pw")},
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

TEST(FakeServer, AuthenticationFailures) {
  RsaKey key;
  struct Case {
    const char* name;
    std::function<void(FakeConn&)> script;
    std::string params;
    std::string error;
  };
  const Case cases[] = {
      {"clear text not allowed",
       [](FakeConn& c) { c.Greet(); c.Receive(); c.Send("\xFE" "mysql_clear_password\0"s); }, "",
       "this user requires clear text authentication. If you still want to use it, please add "
       "'allowCleartextPasswords=1' to your DSN"},
      {"second switch",
       [](FakeConn& c) {
         c.Greet(); c.Receive(); c.Send("\xFE" "mysql_native_password\0"s);
         c.Receive(); c.Send("\xFE" "mysql_native_password\0"s);
       }, "", "malformed packet"},
      {"ed25519 nonce too short",
       [](FakeConn& c) { c.Greet(); c.Receive(); c.Send("\xFE" "client_ed25519\0" "short"s); }, "",
       "malformed packet"},
      {"no key after the request",
       [](FakeConn& c) { c.Greet("caching_sha2_password"); c.Receive(); c.Send("\x01\x04"s); c.Receive(); c.Ok(); },
       "", "unexpected resp from server for caching_sha2_password, perform full authentication"},
      {"caching sha2 key is not PEM",
       [](FakeConn& c) {
         c.Greet("caching_sha2_password"); c.Receive(); c.Send("\x01\x04"s); c.Receive(); c.Send("\x01garbage"s);
       }, "", "no pem data found, data: garbage"},
      {"sha256 key is not PEM",
       [](FakeConn& c) { c.Greet("sha256_password"); c.Receive(); c.Send("\x01junk"s); }, "",
       "no Pem data found, data: junk"},
      {"native not allowed",
       [](FakeConn& c) { c.Greet(); c.Receive(); }, "?allowNativePasswords=false",
       "this user requires mysql native password authentication"},
      {"access denied",
       [](FakeConn& c) { c.Greet(); c.Receive(); c.Error(1045, "28000", "Access denied for user 'app'@'localhost' (using password: YES)"); },
       "", "Error 1045 (28000): Access denied for user 'app'@'localhost' (using password: YES)"},
      {"greeting is an error",
       [](FakeConn& c) { c.Error(1040, "", "Too many connections"); }, "", "Error 1040: Too many connections"},
      {"protocol 9",
       [](FakeConn& c) { c.Send("\x09" "4.0\0"s); }, "",
       "unsupported protocol version 9. Version 10 or higher is required"},
      {"no 4.1 protocol",
       [](FakeConn& c) { c.Greet("mysql_native_password", FakeConn::kServerCaps & ~kClientProtocol41); }, "",
       "MySQL server does not support required protocol 41+"},
      {"TLS required but not offered", [](FakeConn& c) { c.Greet(); c.Receive(); }, "?tls=skip-verify",
       "TLS requested but server does not support TLS"},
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

TEST(FakeServer, UnknownPluginFallsBackToNativePassword) {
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
  EXPECT_THAT(diag, MatchesRegex("\\[mysql\\] [0-9/]{10} [0-9:]{8} auth\\.cpp:[0-9]+: unknown auth plugin:dialog\n"
                                 "\\[mysql\\] [0-9/]{10} [0-9:]{8} handshake\\.cpp:[0-9]+: could not use "
                                 "requested auth plugin 'dialog': this authentication plugin is not supported\n"));
}

TEST(FakeServer, PreferredTlsFallsBackToPlaintext) {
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

TEST(FakeServer, ServerClosingBeforeGreetingIsRetriedThenBadConnection) {
  FakeServer server([](FakeConn& c) { c.Close(); });
  CaptureFd err(2);
  auto db = ConnectDSN(server.Dsn());
  const std::string diag = err.Release();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "failed to connect with dsn: driver: bad connection");
  EXPECT_EQ(server.Accepted(), 3);
  EXPECT_THAT(diag, MatchesRegex("(\\[mysql\\] [0-9/]{10} [0-9:]{8} conn\\.cpp:[0-9]+: unexpected EOF\n){3}"));
}

TEST(FakeServer, RejectReadOnlyCountsAsBadConnection) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    c.Error(1290, "HY000", "The MariaDB server is running with the --read-only option");
    c.Drain();
  });
  auto rejected = ConnectDSN(server.Dsn("?rejectReadOnly=true"));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "failed to connect with dsn: driver: bad connection");
  EXPECT_EQ(server.Accepted(), 3);
  auto plain = ConnectDSN(server.Dsn());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(),
            "failed to connect with dsn: Error 1290 (HY000): The MariaDB server is running with the "
            "--read-only option");
}

TEST(FakeServer, FailedPingWritesTheErrorLine) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    c.Result({"VERSION()"}, {{"10.11.6-MariaDB"}});
    c.Command();
    c.Error(1105, "HY000", "boom");
    c.Drain();
  });
  CaptureFd out(1);
  auto db = ConnectDSN(server.Dsn());
  const std::string line = out.Release();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "failed to connect with dsn: Error 1105 (HY000): boom");
  EXPECT_THAT(line, MatchesRegex("\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                 "\033\\[35m.*database/session\\.cpp:[0-9]+\n\033\\[0m\033\\[31m\\[error\\] "
                                 "\033\\[0mfailed to initialize database, got error Error 1105 \\(HY000\\): boom\n"));
}

// Runs one statement on a connection opened with small frame and packet limits, against a
// server that frames with the same size.
base::Result<QueryResult> QueryThrough(FakeServer& server, ConnLimits limits, std::string_view sql) {
  auto cfg = ParseDSN(server.Dsn());
  if (!cfg) return base::Fail(cfg.error());
  auto conn = Connection::Open(*cfg, limits);
  if (!conn) return base::Fail(conn.error());
  return (*conn)->Query(sql);
}

TEST(FakeServer, ContinuationFramesBothWays) {
  const std::string long_sql = "SELECT '" + std::string(40, 'x') + "'";
  std::string received;
  FakeServer server(
      [&](FakeConn& c) {
        c.Greet();
        c.Receive();
        c.Ok();
        received = c.Command().value_or("");
        c.Result({"v"}, {{std::string(30, 'y')}, {"short"}});
        c.Drain();
      },
      8);
  auto r = QueryThrough(server, ConnLimits{8, kMaxReadPacket}, long_sql);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(received, "\x03" + long_sql);
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0][0], std::string(30, 'y'));
}

TEST(FakeServer, BrokenPacketsCloseTheConnection) {
  struct Case {
    const char* name;
    std::function<void(FakeConn&)> reply;
    std::string error;
    std::string diag;  // part of the diagnostic line, or "" for none
  };
  const Case cases[] = {
      {"oversized", [](FakeConn& c) { c.Send(std::string(100, 'z')); }, "invalid connection",
       "packet larger than 80 bytes"},
      {"empty packet", [](FakeConn& c) { c.SendRaw("\x00\x00\x00\x01"s); }, "invalid connection",
       "malformed packet"},
      {"truncated", [](FakeConn& c) { c.SendRaw("\x10\x00\x00\x01" "abc"s); c.Close(); },
       "invalid connection", "unexpected EOF"},
      {"sequence ahead", [](FakeConn& c) { c.SendRaw("\x01\x00\x00\x05\x00"s); },
       "commands out of sync. Did you run multiple statements at once?", ""},
      {"sequence behind", [](FakeConn& c) { c.SendRaw("\x01\x00\x00\x00\x00"s); },
       "commands out of sync. You can't run this command now", ""},
      {"column count 0xFF", [](FakeConn& c) { c.Send("\xFD\x01\x00"s); c.Send("bad"s); },
       "malformed packet", ""},
      {"row longer than it says", [](FakeConn& c) {
         c.Send("\x01"s);
         c.Send("\x03" "def\0\0\0\x01v\x01v\x0C\x2D\x00\x00\x01\x00\x00\xFD\x00\x00\x27\x00\x00"s);
         c.Eof();
         c.Send("\x09" "abc"s);
       }, "malformed packet", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer server([&](FakeConn& c) {
      c.Greet();
      c.Receive();
      c.Ok();
      c.Command();
      k.reply(c);
      c.Drain();
    });
    CaptureFd err(2);
    auto r = QueryThrough(server, ConnLimits{0xFFFFFF, 80}, "SELECT 1");
    const std::string diag = err.Release();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.error);
    if (k.diag.empty()) {
      EXPECT_EQ(diag, "");
    } else {
      EXPECT_THAT(diag, MatchesRegex("\\[mysql\\] [0-9/]{10} [0-9:]{8} conn\\.cpp:[0-9]+: " + k.diag + "\n"));
    }
  }
}

TEST(FakeServer, ReadTimeoutEndsAStalledStatement) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();  // and never answer
    c.Drain();
  });
  auto cfg = ParseDSN(server.Dsn("?readTimeout=100ms"));
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  ASSERT_TRUE(conn) << conn.error().message();
  CaptureFd err(2);
  auto r = (*conn)->Query("SELECT SLEEP(10)");
  const std::string diag = err.Release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid connection");
  EXPECT_THAT(diag, MatchesRegex("\\[mysql\\] [0-9/]{10} [0-9:]{8} conn\\.cpp:[0-9]+: read: i/o timeout\n"));
  EXPECT_TRUE((*conn)->Closed());
}

// A listener that never accepts and whose queue is full drops new connection requests, so
// the dial waits until the configured timeout.
TEST(FakeServer, DialTimeoutLimitsTheConnect) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  auto cfg = ParseDSN("u:pw@tcp(" + address + ")/?timeout=200ms");
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "dial tcp " + address + ": i/o timeout");
}

TEST(FakeServer, LocalInfileRequestIsRefused) {
  std::optional<std::string> answer;
  FakeServer server([&](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    c.Send("\xFB/etc/passwd"s);
    answer = c.Receive();
    c.Error(1290, "HY000", "no file");
    EXPECT_EQ(c.Command(), "\x03SELECT 2"s);
    c.Result({"v"}, {{"2"}});
    c.Drain();
  });
  auto cfg = ParseDSN(server.Dsn("?allowAllFiles=true"));
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  ASSERT_TRUE(conn) << conn.error().message();
  auto r = (*conn)->Query("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "LOCAL INFILE request refused: this client never sends local files");
  auto next = (*conn)->Query("SELECT 2");
  ASSERT_TRUE(next) << next.error().message();
  conn->reset();
  EXPECT_EQ(answer, "");  // an empty packet: no file content at all
}

}  // namespace
}  // namespace database
