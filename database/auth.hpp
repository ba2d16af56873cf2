// Authentication plugins: the scrambles as pure functions, and each plugin as a small step
// machine that answers the server's auth packets. The connection driver moves the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "database/dsn.hpp"

namespace database {

// SHA1(pw) XOR SHA1(scramble[0..20] + SHA1(SHA1(pw))); empty for an empty password.
std::string ScrambleNativePassword(std::string_view scramble, std::string_view password);
// XOR(SHA256(pw), SHA256(SHA256(SHA256(pw)) + scramble)); empty for an empty password.
std::string ScrambleCachingSha2Password(std::string_view scramble, std::string_view password);
// The pre-4.1 hash of a password (two 31-bit words), as OLD_PASSWORD() shows it in hex.
void OldPasswordHash(std::string_view password, std::uint32_t out[2]);
// The pre-4.1 scramble (8 bytes) over the first 8 bytes of the server's scramble.
std::string ScrambleOldPassword(std::string_view scramble, std::string_view password);
// The ed25519 public key of a password (MariaDB's client_ed25519: the password as the seed).
std::string Ed25519PublicKey(std::string_view password);
// The 64-byte signature R + S of a 32-byte nonce with a password's key.
std::string Ed25519Sign(std::string_view nonce, std::string_view password);
// RSA-OAEP (SHA-1) of (password + NUL) XOR scramble, with the server's PEM public key.
base::Result<std::string> EncryptPassword(std::string_view pem, std::string_view scramble,
                                          std::string_view password);

// The refusal when a caching_sha2_password login over plain TCP gets no RSA key from the server.
inline constexpr std::string_view kNoServerKey =
    "unexpected resp from server for caching_sha2_password, perform full authentication: the "
    "server did not send its RSA public key, so the password cannot go over plain TCP; use "
    "tls=true (or tls=preferred / tls=skip-verify)";

// What the connection must do after a plugin step.
struct AuthStep {
  enum Kind { Send, ExpectOk } kind = ExpectOk;
  std::string data;  // the packet to send, for Send
  // When set, the server's next packet must be auth-more-data; otherwise the handshake
  // fails with this text.
  std::string unless_more;
};

// Facts the plugins decide by.
struct AuthContext {
  const ClientConfig* config = nullptr;
  bool tls = false;  // TLS in use
  bool unix_socket = false;
};

class AuthPlugin {
 public:
  virtual ~AuthPlugin() = default;
  // The response to the scramble, sent in the handshake response or after a switch.
  virtual base::Result<std::string> Initial(std::string_view scramble) = 0;
  // Answers an auth-more-data packet (its payload after the 0x01 byte).
  virtual base::Result<AuthStep> More(std::string_view data);
};

// The plugin of that name, or an error with the text the user sees ("this user requires
// ..."; "this authentication plugin is not supported", after the diagnostic line).
base::Result<std::unique_ptr<AuthPlugin>> MakeAuthPlugin(std::string_view name,
                                                         const AuthContext& context);

}  // namespace database
