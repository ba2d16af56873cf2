// The authentication plugins the client speaks, by their MySQL names. Scrambles live in
// scramble.cpp; this file holds the step machines and the rules for when each may be used.
#include "database/auth.hpp"

#include "database/diag.hpp"
#include "database/packet.hpp"

namespace database {

namespace {

base::Result<std::string> malformed() { return base::Fail(std::string(kMalformedPacket)); }

std::string withNul(std::string_view password) { return std::string(password) + '\0'; }

class NativePassword : public AuthPlugin {
 public:
  explicit NativePassword(std::string password) : password_(std::move(password)) {}
  base::Result<std::string> Initial(std::string_view scramble) override {
    if (scramble.size() < 20) return malformed();
    return ScrambleNativePassword(scramble.substr(0, 20), password_);
  }

 private:
  std::string password_;
};

class OldPassword : public AuthPlugin {
 public:
  explicit OldPassword(std::string password) : password_(std::move(password)) {}
  base::Result<std::string> Initial(std::string_view scramble) override {
    if (password_.empty()) return std::string();
    if (scramble.size() < 8) return malformed();
    return withNul(ScrambleOldPassword(scramble.substr(0, 8), password_));
  }

 private:
  std::string password_;
};

class ClearPassword : public AuthPlugin {
 public:
  explicit ClearPassword(std::string password) : password_(std::move(password)) {}
  base::Result<std::string> Initial(std::string_view) override { return withNul(password_); }

 private:
  std::string password_;
};

class Ed25519 : public AuthPlugin {
 public:
  explicit Ed25519(std::string password) : password_(std::move(password)) {}
  base::Result<std::string> Initial(std::string_view nonce) override {
    if (nonce.size() != 32) return malformed();
    return Ed25519Sign(nonce, password_);
  }

 private:
  std::string password_;
};

// Fast path: the server answers 0x03 (cached, an OK follows) or 0x04 (full authentication:
// the password in clear over TLS or a unix socket, else RSA-encrypted with the server's key,
// which is asked for with 0x02).
class CachingSha2 : public AuthPlugin {
 public:
  CachingSha2(std::string password, AuthContext context)
      : password_(std::move(password)), context_(context) {}

  base::Result<std::string> Initial(std::string_view scramble) override {
    scramble_ = std::string(scramble);
    return ScrambleCachingSha2Password(scramble, password_);
  }

  base::Result<AuthStep> More(std::string_view data) override {
    if (state_ == State::AwaitingKey) {
      state_ = State::Done;
      auto sealed = EncryptPassword(data, scramble_, password_);
      if (!sealed) return base::Fail("no pem data found, data: " + std::string(data));
      return AuthStep{AuthStep::Send, *sealed, {}};
    }
    if (state_ == State::Done || data.size() != 1) return base::Fail(std::string(kMalformedPacket));
    if (data[0] == 3) {
      state_ = State::Done;
      return AuthStep{};
    }
    if (data[0] != 4) return base::Fail(std::string(kMalformedPacket));
    if (context_.tls || context_.unix_socket) {
      state_ = State::Done;
      return AuthStep{AuthStep::Send, withNul(password_), {}};
    }
    // A server that keeps its key to itself (TiDB answers the request with access denied)
    // leaves TLS as the only way for the password; the text says so.
    state_ = State::AwaitingKey;
    return AuthStep{AuthStep::Send, std::string(1, '\x02'), std::string(kNoServerKey)};
  }

 private:
  enum class State { Scrambled, AwaitingKey, Done };
  std::string password_;
  AuthContext context_;
  std::string scramble_;
  State state_ = State::Scrambled;
};

// Over TLS the password goes in clear; otherwise 0x01 asks for the server's key and the
// password goes RSA-encrypted.
class Sha256Password : public AuthPlugin {
 public:
  Sha256Password(std::string password, AuthContext context)
      : password_(std::move(password)), context_(context) {}

  base::Result<std::string> Initial(std::string_view scramble) override {
    scramble_ = std::string(scramble);
    if (password_.empty()) return std::string(1, '\0');
    if (context_.tls) return withNul(password_);
    return std::string(1, '\x01');
  }

  base::Result<AuthStep> More(std::string_view data) override {
    if (done_) return base::Fail(std::string(kMalformedPacket));
    done_ = true;
    auto sealed = EncryptPassword(data, scramble_, password_);
    if (!sealed) return base::Fail("no Pem data found, data: " + std::string(data));
    return AuthStep{AuthStep::Send, *sealed, {}};
  }

 private:
  std::string password_;
  AuthContext context_;
  std::string scramble_;
  bool done_ = false;
};

}  // namespace

base::Result<AuthStep> AuthPlugin::More(std::string_view) {
  return base::Fail(std::string(kMalformedPacket));
}

base::Result<std::unique_ptr<AuthPlugin>> MakeAuthPlugin(std::string_view name,
                                                         const AuthContext& context) {
  const ClientConfig& cfg = *context.config;
  if (name == "mysql_native_password") {
    if (!cfg.AllowNativePasswords) {
      return base::Fail("this user requires mysql native password authentication");
    }
    return std::make_unique<NativePassword>(cfg.Passwd);
  }
  if (name == "caching_sha2_password") return std::make_unique<CachingSha2>(cfg.Passwd, context);
  if (name == "sha256_password") return std::make_unique<Sha256Password>(cfg.Passwd, context);
  if (name == "mysql_clear_password") {
    if (!cfg.AllowCleartextPasswords) {
      return base::Fail(
          "this user requires clear text authentication. If you still want to use it, please "
          "add 'allowCleartextPasswords=1' to your DSN");
    }
    return std::make_unique<ClearPassword>(cfg.Passwd);
  }
  if (name == "mysql_old_password") {
    if (!cfg.AllowOldPasswords) {
      return base::Fail(
          "this user requires old password authentication. If you still want to use it, please "
          "add 'allowOldPasswords=1' to your DSN. The pre-4.1 password hash is weak: see the "
          "server manual on upgrading accounts to a modern authentication plugin");
    }
    return std::make_unique<OldPassword>(cfg.Passwd);
  }
  if (name == "client_ed25519") return std::make_unique<Ed25519>(cfg.Passwd);
  MysqlLog("unknown auth plugin:" + std::string(name));
  return base::Fail("this authentication plugin is not supported");
}

}  // namespace database
