// The connection-phase messages: greeting, SSLRequest, handshake response, auth switch.
#include <fmt/format.h>

#include <algorithm>

#include "database/packet.hpp"

namespace database {

namespace {

// capabilities(4), max packet(4), collation(1), 23 zero bytes: the start of both the
// SSLRequest and the handshake response.
void putClientHeader(std::string& out, std::uint32_t capabilities, std::uint32_t max_packet,
                     std::uint8_t collation) {
  PutFixed(out, capabilities, 4);
  PutFixed(out, max_packet, 4);
  out.push_back(char(collation));
  out.append(23, '\0');
}

}  // namespace

// HandshakeV10: protocol(1), version NUL, connection id(4), auth data 1 (8), filler(1),
// capabilities low(2), charset(1), status(2), capabilities high(2), auth data length(1),
// reserved(10), auth data 2 (max(13, length - 8)), plugin name NUL.
base::Result<Greeting> DecodeGreeting(std::string_view payload) {
  PacketReader r(payload);
  Greeting g;
  g.protocol = std::uint8_t(r.Fixed(1));
  if (!r.ok()) return base::Fail(std::string(kMalformedPacket));
  if (g.protocol < 10) {
    return base::Fail(fmt::format(
        "unsupported protocol version {}. Version {} or higher is required", g.protocol, 10));
  }
  g.server_version = std::string(r.NulString());
  g.connection_id = std::uint32_t(r.Fixed(4));
  g.scramble = std::string(r.Bytes(8));
  r.Bytes(1);
  g.capabilities = std::uint32_t(r.Fixed(2));
  if (!r.ok()) return base::Fail(std::string(kMalformedPacket));
  if ((g.capabilities & kClientProtocol41) == 0) {
    return base::Fail("MySQL server does not support required protocol 41+");
  }
  if (r.remaining() == 0) return g;
  g.charset = std::uint8_t(r.Fixed(1));
  g.status = std::uint16_t(r.Fixed(2));
  g.capabilities |= std::uint32_t(r.Fixed(2)) << 16;
  const std::size_t auth_length = std::size_t(r.Fixed(1));
  r.Bytes(10);
  if (r.remaining() > 0) {
    const std::size_t beyond_part1 = auth_length > 8 ? auth_length - 8 : 0;
    std::string_view part2 = r.Bytes(std::max<std::size_t>(13, beyond_part1));
    if (!part2.empty() && part2.back() == '\0') part2.remove_suffix(1);
    g.scramble += part2;
    std::string_view rest = r.Rest();
    if (const auto nul = rest.find('\0'); nul != std::string_view::npos) rest = rest.substr(0, nul);
    g.plugin = std::string(rest);
  }
  if (!r.ok()) return base::Fail(std::string(kMalformedPacket));
  return g;
}

std::string EncodeSSLRequest(std::uint32_t capabilities, std::uint32_t max_packet,
                             std::uint8_t collation) {
  std::string out;
  putClientHeader(out, capabilities | kClientSSL, max_packet, collation);
  return out;
}

std::string EncodeHandshakeResponse(const HandshakeResponse& h) {
  std::string out;
  putClientHeader(out, h.capabilities, h.max_packet, h.collation);
  out.append(h.user);
  out.push_back('\0');
  PutLenEncString(out, h.auth_response);
  if (h.capabilities & kClientConnectWithDB) {
    out.append(h.database);
    out.push_back('\0');
  }
  out.append(h.plugin);
  out.push_back('\0');
  if (h.capabilities & kClientConnectAttrs) {
    std::string attrs;
    for (const auto& [key, value] : h.attributes) {
      PutLenEncString(attrs, key);
      PutLenEncString(attrs, value);
    }
    PutLenEncString(out, attrs);
  }
  return out;
}

// AuthSwitchRequest: 0xFE, plugin name NUL, plugin data. A bare 0xFE is the old-password
// switch of pre-4.1 servers, which reuses the greeting's scramble.
base::Result<AuthSwitch> DecodeAuthSwitch(std::string_view payload) {
  AuthSwitch s;
  if (payload.size() == 1) {
    s.plugin = "mysql_old_password";
    return s;
  }
  PacketReader r(payload.substr(1));
  s.plugin = std::string(r.NulString());
  if (!r.ok() || payload[0] != char(0xFE)) return base::Fail(std::string(kMalformedPacket));
  std::string_view data = r.Rest();
  // Only a 20-byte scramble carries a terminating NUL; other plugin data (the 32-byte ed25519
  // nonce) may end in a zero byte that belongs to it.
  if (data.size() == 21 && data.back() == '\0') data.remove_suffix(1);
  s.data = std::string(data);
  return s;
}

}  // namespace database
