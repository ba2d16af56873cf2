// Opening a connection: greeting, TLS upgrade, handshake response, the authentication
// exchange, the packet size and the session settings.
#include <fmt/format.h>
#include <unistd.h>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "database/auth.hpp"
#include "database/collations.hpp"
#include "database/conn.hpp"
#include "database/diag.hpp"

namespace database {

namespace {

// Takes a fresh transport through login to a session ready for queries. Open dials and passes the
// transport to Handshake, which owns the new connection and closes it if any step fails. The
// greeting's capabilities and status are stored on the connection first, because building the
// login packet reads them; authentication comes next, and only then can the packet size and the
// SET statements use ordinary queries. The plugin and scramble are handed along the authentication
// steps, since the server may replace both midway.
constexpr std::string_view kDefaultPlugin = "mysql_native_password";

std::vector<std::pair<std::string, std::string>> connectionAttributes(const ClientConfig& cfg) {
  std::vector<std::pair<std::string, std::string>> attrs = {{"_client_name", "vantrex"},
                                                            {"_os", "linux"},
                                                            {"_platform", "amd64"},
                                                            {"_pid", std::to_string(::getpid())}};
  std::string host, port;
  // An address that is no host and port pair, such as a plain unix socket path, sends no server
  // host.
  if (SplitHostPort(cfg.Addr, &host, &port)) attrs.emplace_back("_server_host", host);
  for (const std::string_view pair : base::Split(cfg.ConnectionAttributes, ',')) {
    // The first colon splits, so "k:v:w" gives the value "v:w"; an entry without a colon is
    // dropped. The configured pairs follow the built-in ones and do not replace them.
    if (const std::size_t colon = pair.find(':'); colon != std::string_view::npos) {
      attrs.emplace_back(std::string(pair.substr(0, colon)), std::string(pair.substr(colon + 1)));
    }
  }
  return attrs;
}

// Names that go into SET statements verbatim must be plain identifiers, so that a DSN
// parameter cannot smuggle in more SQL than a name.
bool isPlainName(std::string_view name, bool allow_dot) {
  // An empty name is refused, which also catches the gap in a charset list such as
  // "utf8mb4,,latin1".
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || (allow_dot && c == '.');
    if (!ok) return false;
  }
  return true;
}

// The plugin object is kept with its first response because later rounds of the same exchange go
// to that object.
struct ChosenPlugin {
  std::string name;
  std::unique_ptr<AuthPlugin> plugin;
  std::string response;  // to the scramble
};

// A plugin that cannot be made and one that cannot answer the scramble fail alike, so callers
// handle both in one place.
base::Result<ChosenPlugin> startPlugin(const std::string& name, const std::string& scramble,
                                       const AuthContext& context) {
  auto plugin = MakeAuthPlugin(name, context);
  if (!plugin) return base::Fail(plugin.error());
  auto response = (*plugin)->Initial(scramble);
  if (!response) return base::Fail(response.error());
  return ChosenPlugin{name, std::move(*plugin), std::move(*response)};
}

// The plugin the server asked for, or mysql_native_password when the client cannot use that
// one, with its response to the scramble.
base::Result<ChosenPlugin> choosePlugin(std::string name, const std::string& scramble,
                                        const AuthContext& context) {
  auto chosen = startPlugin(name, scramble, context);
  if (chosen) return chosen;
  // The failure is only logged, because the login can still succeed: the response names the plugin
  // really used, and the server may answer with a switch request.
  MysqlLog("could not use requested auth plugin '" + name + "': " + chosen.error().message());
  return startPlugin(std::string(kDefaultPlugin), scramble, context);
}

// An unset collation uses the default id. An unknown name stops the login before a packet is
// written, and later code relies on this check when it puts the name into SQL.
base::Result<std::uint8_t> collationID(const ClientConfig& config) {
  if (config.Collation.empty()) return kDefaultCollationID;
  auto id = CollationID(config.Collation);
  if (!id) return base::Fail("unknown collation: " + base::GoQuote(config.Collation));
  return *id;
}

HandshakeResponse makeHello(const ClientConfig& config, std::uint32_t server_caps, bool tls) {
  HandshakeResponse hello;
  // The first group is requested whatever the server offers; the flags in the inner parentheses
  // are kept only if the server announced them too.
  hello.capabilities = kClientProtocol41 | kClientSecureConn | kClientLongPassword |
                       kClientTransactions | kClientMultiResults |
                       (server_caps & (kClientLongFlag | kClientPluginAuth | kClientConnectAttrs |
                                       kClientPluginAuthLenEncData));
  if (config.ClientFoundRows) hello.capabilities |= kClientFoundRows;
  if (config.MultiStatements) hello.capabilities |= kClientMultiStatements;
  // The flag must match the database field, so it is set only when there is a name to send.
  if (!config.DBName.empty()) hello.capabilities |= kClientConnectWithDB;
  if (tls) hello.capabilities |= kClientSSL;
  hello.user = config.User;
  hello.database = config.DBName;
  hello.attributes = connectionAttributes(config);
  // Collation, plugin name and authentication response are still unset here; authenticate fills
  // them in before encoding.
  return hello;
}

}  // namespace

base::Result<std::unique_ptr<Connection>> Connection::Open(const ClientConfig& config,
                                                           ConnLimits limits) {
  auto transport = Dial(config);
  if (!transport) return base::Fail(transport.error());
  return Handshake(std::move(*transport), config, limits);
}

// Takes ownership of a transport that is already connected, so the login can run over one that
// Open did not dial. The caller gets either a logged-in connection or an error.
base::Result<std::unique_ptr<Connection>> Connection::Handshake(
    std::unique_ptr<Transport> transport, const ClientConfig& config, ConnLimits limits) {
  std::unique_ptr<Connection> conn(new Connection(std::move(transport), config, limits));
  if (auto s = conn->handshake(); !s) {
    conn->Close();
    return base::Fail(s.error());
  }
  return conn;
}

base::Status Connection::handshake() {
  auto packet = readPacket();
  if (!packet) {
    // A server that hangs up before its greeting is a bad connection: worth another dial.
    if (packet.error().IsInvalidConnection()) return base::Fail(BadConnError());
    return base::Fail(packet.error());
  }
  // A server can refuse a client with an error packet in place of the greeting, for example when
  // it has too many connections.
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  auto greeting = DecodeGreeting(*packet);
  if (!greeting) return base::Fail(greeting.error());
  // Stored before authenticate runs, because makeHello masks its flags with these capabilities.
  capabilities_ = greeting->capabilities;
  status_ = greeting->status;
  bool tls = config_.TLS != TLSMode::None;
  // Without permission to fall back the login stops here, before the user name or any response is
  // sent. With it, tls is cleared, so the plugins are also told that the link is not encrypted.
  if (tls && (capabilities_ & kClientSSL) == 0) {
    if (!config_.AllowFallbackToPlaintext) {
      return base::Fail("TLS requested but server does not support TLS");
    }
    tls = false;
  }
  std::string plugin = greeting->plugin.empty() ? std::string(kDefaultPlugin) : greeting->plugin;
  if (auto s = authenticate(std::move(plugin), greeting->scramble, tls); !s) return s;
  // Must follow authentication, since it may run a query.
  if (auto s = settlePacketSize(); !s) return s;
  return applySessionSettings();
}

base::Status Connection::authenticate(std::string plugin_name, std::string scramble, bool tls) {
  // tls states the plan, not the present state: the plugin computes its first response before the
  // upgrade, but that response is sent after it. The context points at config_, so it must not
  // outlive the connection.
  const AuthContext context{&config_, tls, config_.Net == "unix"};
  auto chosen = choosePlugin(std::move(plugin_name), scramble, context);
  if (!chosen) return base::Fail(chosen.error());
  auto collation = collationID(config_);
  if (!collation) return base::Fail(collation.error());
  HandshakeResponse hello = makeHello(config_, capabilities_, tls);
  hello.collation = *collation;
  hello.plugin = chosen->name;
  hello.auth_response = std::move(chosen->response);
  if (tls) {
    // The request goes out in plain text and carries only flags and collation. The upgrade must
    // finish before the full response, which holds the user name and the authentication data, is
    // written.
    if (auto s = writePacket(EncodeSSLRequest(hello.capabilities, 0, *collation)); !s) return s;
    if (auto s = transport_->StartTLS(config_); !s) return s;
  }
  if (auto s = writePacket(EncodeHandshakeResponse(hello)); !s) return s;
  // The scramble goes along because a switch request may come without a new one.
  return followAuthAnswers(std::move(chosen->plugin), std::move(scramble), context);
}

// The server's answers after the handshake response: OK, ERR, one plugin switch, and the
// plugin's extra rounds.
base::Status Connection::followAuthAnswers(std::unique_ptr<AuthPlugin> plugin, std::string scramble,
                                           const AuthContext& context) {
  bool switched = false;
  // The error to report if the next packet is not another 0x01 round; empty when the plugin has no
  // such demand.
  std::string require_more;
  while (true) {
    auto packet = readPacket();
    if (!packet) return base::Fail(packet.error());
    const std::string_view p = *packet;
    const std::uint8_t kind = std::uint8_t(p[0]);
    // Checked before OK and ERR, so even an OK ends the login with this error while the plugin
    // still expects a round.
    if (!require_more.empty() && kind != 0x01) return base::Fail(require_more);
    if (kind == 0x00) {
      // An OK packet that does not decode still counts as success and leaves status_ as the
      // greeting set it.
      if (auto ok = DecodeOk(p)) status_ = ok->status;
      return {};
    }
    if (kind == 0xFF) return base::Fail(serverError(p));
    // The answer for every kind not handled below, including a second 0xFE, so a server cannot
    // keep the client switching forever.
    base::Result<std::string> answer = base::Fail(std::string(kMalformedPacket));
    if (kind == 0xFE && !switched) {
      switched = true;
      answer = switchPlugin(p, scramble, context, &plugin);
      require_more.clear();
    } else if (kind == 0x01) {
      // The leading 0x01 is framing and is removed before the plugin sees the data.
      auto step = plugin->More(p.substr(1));
      if (!step) return base::Fail(step.error());
      // Overwritten in each round, so a demand covers just the next packet.
      require_more = step->unless_more;
      // Other steps have nothing to write; the loop waits for the server's next packet.
      if (step->kind != AuthStep::Send) continue;
      answer = std::move(step->data);
    }
    if (!answer) return base::Fail(answer.error());
    if (auto s = writePacket(*answer); !s) return s;
  }
}

// Auth switch: the named plugin answers the new scramble (or the greeting's one).
base::Result<std::string> Connection::switchPlugin(std::string_view packet, std::string& scramble,
                                                   const AuthContext& context,
                                                   std::unique_ptr<AuthPlugin>* plugin) {
  auto request = DecodeAuthSwitch(packet);
  if (!request) return base::Fail(request.error());
  // The caller's scramble is replaced only when the request brings data; otherwise the new plugin
  // answers the earlier one.
  if (request->data) scramble = std::move(*request->data);
  // There is no fallback to the default plugin here: the server named the one it will check, so
  // failing to start it ends the login. The old plugin is replaced only after the new one has
  // answered.
  auto chosen = startPlugin(request->plugin, scramble, context);
  if (!chosen) return base::Fail(chosen.error());
  *plugin = std::move(chosen->plugin);
  return std::move(chosen->response);
}

// The configured packet size, or the server's max_allowed_packet minus one.
base::Status Connection::settlePacketSize() {
  // A positive setting saves the query; zero or less asks the server. A server value of 67108864
  // then gives 67108863.
  if (config_.MaxAllowedPacket > 0) {
    max_allowed_packet_ = config_.MaxAllowedPacket;
    return {};
  }
  auto result = textQuery("SELECT @@max_allowed_packet");
  if (!result) return base::Fail(result.error());
  // Exactly one row with one non-NULL column is accepted.
  if (result->rows.size() != 1 || result->rows[0].size() != 1 || !result->rows[0][0]) {
    return base::Fail(std::string(kMalformedPacket));
  }
  // Text that is no number parses as 0 and becomes -1, which the next check refuses; a server
  // value of 1 is refused as well.
  max_allowed_packet_ = std::strtoll(result->rows[0][0]->c_str(), nullptr, 10) - 1;
  if (max_allowed_packet_ <= 0) return base::Fail(std::string(kMalformedPacket));
  return {};
}

base::Status Connection::applySessionSettings() {
  // SET NAMES goes first, so a character set variable given as a parameter overrides what it set.
  if (auto s = applyCharset(); !s) return s;
  return applySystemVariables();
}

// "SET NAMES cs [COLLATE c]" for each charset in turn until one succeeds; the last failure
// ends the connection.
base::Status Connection::applyCharset() {
  const std::string charsets = config_.Charset();
  if (charsets.empty()) return {};
  std::string_view rest = charsets;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    // A malformed name ends the login at once, even if later entries are fine; only a failed
    // statement moves on to the next one.
    if (!isPlainName(name, false)) {
      return base::Fail("invalid charset name: " + base::GoQuote(name));
    }
    std::string sql = "SET NAMES " + std::string(name);
    if (!config_.Collation.empty()) sql += " COLLATE " + config_.Collation;  // a known name
    auto r = textQuery(sql);
    if (r) return {};
    // Earlier failures are dropped and only the last is reported: with "utf8mb4,utf8" a failed
    // utf8mb4 leads to a try with utf8.
    if (comma == std::string_view::npos) return base::Fail(r.error());
    rest.remove_prefix(comma + 1);
  }
}

// One "SET name = value, ..." for every system variable; values go as written, so a text
// value carries its own quotes.
base::Status Connection::applySystemVariables() {
  std::string set;
  for (const auto& [name, value] : config_.Params) {
    // Already handled by applyCharset, and not a system variable.
    if (name == "charset") continue;
    if (!isPlainName(name, true)) {
      return base::Fail("invalid system variable name: " + base::GoQuote(name));
    }
    // Two parameters give one statement and one round trip: "SET autocommit = 1, sql_mode =
    // 'ANSI'". If the server rejects it, the connection is not opened.
    set += (set.empty() ? "SET " : ", ") + name + " = " + value;
  }
  // With no parameters, or only charset, nothing is sent.
  if (set.empty()) return {};
  auto r = textQuery(set);
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace database
