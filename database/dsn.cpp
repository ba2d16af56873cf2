// ParseDSN: splits the connection string, applies its parameters left to right
// (dsn_params.cpp), then normalises network, address and TLS.
#include "database/dsn.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"
#include "database/dsn_params.hpp"

namespace database {

namespace {

// Turns one connection string into a ClientConfig with its network, address and TLS fields filled
// in. ParseDSN cuts the text at its last "/", hands the left part to parseAuthority and the right
// part to the name and parameter decoders, and all of them write into the same config. normalize
// runs last, because it fills defaults and derives the TLS mode from raw values that a later
// parameter could still have replaced. SplitHostPort supports that step and is also used while
// connecting.
base::Status parseAuthority(ClientConfig& cfg, std::string_view dsn, std::size_t slash) {
  std::string_view head = dsn.substr(0, slash);
  // The last "@" ends the credentials, so a password may hold "@": "u:p@q@tcp(h:1)" gives user "u"
  // and password "p@q". The first ":" then splits the two, so a password may hold ":" but a user
  // name may not.
  const std::size_t at = head.rfind('@');
  std::size_t start = 0;
  if (at != std::string_view::npos) {
    const std::string_view credentials = head.substr(0, at);
    const std::size_t colon = credentials.find(':');
    cfg.User = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) cfg.Passwd = std::string(credentials.substr(colon + 1));
    start = at + 1;
  }
  const std::size_t paren = head.find('(', start);
  if (paren == std::string_view::npos) {
    cfg.Net = std::string(head.substr(start));
    return {};
  }
  // An unescaped "/" in a parameter moves the split: "tcp(h)/db?loc=Europe/Paris" leaves
  // "tcp(h)/db?loc=Europe" here, with a ")" that is not at the end, hence the hint about escaping.
  if (head.back() != ')') {
    if (head.find(')', paren + 1) != std::string_view::npos) {
      return base::Fail("invalid DSN: did you forget to escape a param value?");
    }
    return base::Fail("invalid DSN: network address not terminated (missing closing brace)");
  }
  cfg.Net = std::string(head.substr(start, paren - start));
  // Drops both parentheses: "tcp(h:1)" has size 8 and paren 3, so 8 - 3 - 2 = 3 characters remain,
  // "h:1".
  cfg.Addr = std::string(head.substr(paren + 1, head.size() - paren - 2));
  return {};
}

// These belong to multi-byte character sets, some of which allow the backslash byte as the second
// half of a character, which defeats escaping done on the client. The comparison is exact,
// including case.
bool isUnsafeCollation(std::string_view name) {
  for (std::string_view unsafe :
       {"big5_chinese_ci", "sjis_japanese_ci", "gbk_chinese_ci", "big5_bin", "gb2312_bin",
        "gbk_bin", "sjis_bin", "cp932_japanese_ci", "cp932_bin", "gb18030_chinese_ci",
        "gb18030_bin", "gb18030_unicode_520_ci"}) {
    if (name == unsafe) return true;
  }
  return false;
}

constexpr const char* kMissingSlash = "invalid DSN: missing the slash separating the database name";

base::Status normalizeAddress(ClientConfig& cfg) {
  if (cfg.Net.empty()) cfg.Net = "tcp";
  if (cfg.Addr.empty()) {
    if (cfg.Net == "tcp")
      cfg.Addr = "127.0.0.1:3306";
    else if (cfg.Net == "unix")
      cfg.Addr = "/tmp/mysql.sock";
    else if (cfg.Net.find(':') != std::string::npos)
      // No network name holds ":": the text is a user and password whose password holds the
      // last "/", so the slash before the database name is missing. Never echo it.
      return base::Fail(kMissingSlash);
    else
      return base::Fail("default addr for network '" + cfg.Net + "' unknown");
  } else if (cfg.Net == "tcp") {
    // A missing port becomes 3306: "db" gives "db:3306", and a bare IPv6 "::1", which has colons
    // but is no host and port pair, gives "[::1]:3306".
    std::string host, port;
    if (!SplitHostPort(cfg.Addr, &host, &port)) {
      cfg.Addr =
          cfg.Addr.find(':') == std::string::npos ? cfg.Addr + ":3306" : "[" + cfg.Addr + "]:3306";
    }
  }
  return {};
}

base::Status normalize(ClientConfig& cfg) {
  if (cfg.InterpolateParams && isUnsafeCollation(cfg.Collation)) {
    return base::Fail("invalid DSN: interpolateParams can not be used with unsafe collations");
  }
  if (auto s = normalizeAddress(cfg); !s) return s;
  if (cfg.TLSConfig == "true") {
    cfg.TLS = TLSMode::Verified;
    std::string host, port;
    if (SplitHostPort(cfg.Addr, &host, &port)) cfg.TLSServerName = host;
  } else if (cfg.TLSConfig == "skip-verify" || cfg.TLSConfig == "preferred") {
    cfg.TLS = TLSMode::SkipVerify;
    // Parameters are already applied, so "preferred" overrides even an explicit
    // allowFallbackToPlaintext=false.
    if (cfg.TLSConfig == "preferred") cfg.AllowFallbackToPlaintext = true;
  } else if (!cfg.TLSConfig.empty() && cfg.TLSConfig != "false") {
    return base::Fail("invalid value / unknown config name: " + cfg.TLSConfig);
  }
  if (!cfg.ServerPubKey.empty()) {
    return base::Fail("invalid value / unknown server pub key name: " + cfg.ServerPubKey);
  }
  return {};
}

}  // namespace

std::string ClientConfig::Charset() const {
  for (const auto& [key, value] : Params) {
    if (key == "charset") return value;
  }
  return "";
}

// Writes the outputs only on success. The brackets are not part of the host: "[::1]:3306" gives
// "::1" and "3306". An empty port is accepted, so "db:" is a pair.
bool SplitHostPort(std::string_view address, std::string* host, std::string* port) {
  std::string_view h, p;
  if (!address.empty() && address[0] == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return false;
    }
    h = address.substr(1, close - 1);
    p = address.substr(close + 2);
  } else {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    h = address.substr(0, colon);
    p = address.substr(colon + 1);
    if (h.find(':') != std::string_view::npos) return false;
  }
  for (std::string_view part : {h, p}) {
    if (part.find_first_of("[]") != std::string_view::npos) return false;
  }
  // Only the bracketed form can fail here, as in "[::1]:33:06"; the plain form was cut at its last
  // colon.
  if (p.find(':') != std::string_view::npos) return false;
  *host = std::string(h);
  *port = std::string(p);
  return true;
}

base::Result<ClientConfig> ParseDSN(std::string_view dsn) {
  ClientConfig cfg;
  // Clearing the member defaults lets normalizeAddress tell an absent address from a given one;
  // otherwise "unix/db" would keep the TCP address.
  cfg.Net.clear();
  cfg.Addr.clear();
  const std::size_t slash = dsn.rfind('/');
  // An empty string is valid and ends up with the defaults; other text needs a slash.
  if (slash == std::string_view::npos) {
    if (!dsn.empty()) {
      return base::Fail(kMissingSlash);
    }
  } else {
    if (slash > 0) {
      if (auto s = parseAuthority(cfg, dsn, slash); !s) return base::Fail(s.error());
    }
    std::string_view rest = dsn.substr(slash + 1);
    const std::size_t query = rest.find('?');
    // The name is read before the parameters, so a bad escape in it is reported even when a
    // parameter is wrong too.
    const std::string_view name = rest.substr(0, query);
    auto decoded = PathUnescape(name);
    if (!decoded) {
      // A name holding "@" is the tail of a password that held the last "/": never echo it.
      if (name.find('@') != std::string_view::npos) return base::Fail(kMissingSlash);
      return base::Fail(
          fmt::format("invalid dbname {}: {}", base::GoQuote(name), decoded.error().message()));
    }
    cfg.DBName = *decoded;
    if (query != std::string_view::npos) {
      if (auto s = ParseDSNParams(cfg, rest.substr(query + 1)); !s) return base::Fail(s.error());
    }
  }
  if (auto s = normalize(cfg); !s) return base::Fail(s.error());
  return cfg;
}

}  // namespace database
