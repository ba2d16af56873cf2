// The PostgreSQL DSN's own keys and redaction; see pg_dsn.hpp.
#include "database/pg_dsn.hpp"

#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "base/strings.hpp"
#include "database/duration.hpp"

namespace database::pg {
namespace {

// libpq's connection keywords (libpq-connect, "Parameter Key Words") and vantrex's own.
constexpr std::array<std::string_view, 42> kKeywords = {"host",
                                                        "hostaddr",
                                                        "port",
                                                        "dbname",
                                                        "user",
                                                        "password",
                                                        "passfile",
                                                        "service",
                                                        "sslmode",
                                                        "sslrootcert",
                                                        "sslcert",
                                                        "sslkey",
                                                        "sslpassword",
                                                        "sslcrl",
                                                        "sslcrldir",
                                                        "sslsni",
                                                        "sslcompression",
                                                        "sslnegotiation",
                                                        "sslcertmode",
                                                        "ssl_min_protocol_version",
                                                        "ssl_max_protocol_version",
                                                        "requirepeer",
                                                        "require_auth",
                                                        "channel_binding",
                                                        "connect_timeout",
                                                        "client_encoding",
                                                        "options",
                                                        "application_name",
                                                        "fallback_application_name",
                                                        "keepalives",
                                                        "keepalives_idle",
                                                        "keepalives_interval",
                                                        "keepalives_count",
                                                        "tcp_user_timeout",
                                                        "replication",
                                                        "gssencmode",
                                                        "krbsrvname",
                                                        "gsslib",
                                                        "gssdelegation",
                                                        "target_session_attrs",
                                                        "load_balance_hosts",
                                                        "readTimeout"};

constexpr std::string_view kReadTimeout = "readTimeout";
constexpr std::size_t kShortSecret = 4;
constexpr std::string_view kSearchPath = "search_path";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isKeyword(std::string_view word) {
  return word == kSearchPath ||
         std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// %XX sequences decoded; a malformed one is kept as written (libpq reports it).
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = base::HexDigitValue(text[i + 1]);
      const int lo = base::HexDigitValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Pair {
  std::string key;
  std::string value;
};

// key = value pairs as libpq reads them: white space around "=", a value in single quotes
// with \\ and \' escapes, or a bare value up to white space with backslash escapes.
base::Result<std::vector<Pair>> splitKeyValues(std::string_view text) {
  std::vector<Pair> pairs;
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < text.size() && isSpace(text[i])) ++i;
  };
  while (true) {
    skipSpace();
    if (i == text.size()) break;
    Pair pair;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '=') pair.key.push_back(text[i++]);
    skipSpace();
    if (i == text.size() || text[i] != '=') {
      return base::Fail("missing \"=\" after a key in the connection string");
    }
    ++i;
    skipSpace();
    if (i < text.size() && text[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char c = text[i++];
        if (c == '\\' && i < text.size()) {
          pair.value.push_back(text[i++]);
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          pair.value.push_back(c);
        }
      }
      if (!closed) return base::Fail("unterminated quoted value in the connection string");
    } else {
      while (i < text.size() && !isSpace(text[i])) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        pair.value.push_back(text[i++]);
      }
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::string quoteValue(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

base::Status applyOwnKey(std::string_view key, const std::string& value, ConnSpec& spec) {
  if (key == kReadTimeout) {
    auto timeout = ParseDuration(value);
    if (!timeout) return base::Fail("invalid readTimeout: " + timeout.error().message());
    if (timeout->count() > 0) spec.read_timeout = *timeout;
  } else {
    spec.search_path = value;
  }
  return {};
}

// libpq 16's sslrootcert=system on the libpq 15 we build with: the system's roots (the file
// SSL_CERT_FILE names, else OpenSSL's default file), and only with the host name verified.
struct SystemRoots {
  bool asked = false;
  std::optional<std::string> sslmode;
};

std::string systemRootsFile() {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    return file;
  }
  return X509_get_default_cert_file();
}

// The mode to add (verify-full when none was given), or the refusal of a weaker one.
base::Result<std::optional<std::string>> systemRootsMode(const SystemRoots& roots) {
  if (!roots.asked) return std::optional<std::string>();
  if (!roots.sslmode) return std::optional<std::string>("verify-full");
  if (*roots.sslmode != "verify-full") {
    return base::Fail("weak sslmode \"" + *roots.sslmode +
                      "\" may not be used with sslrootcert=system (use \"verify-full\")");
  }
  return std::optional<std::string>();
}

std::string queryEncode(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += hex[static_cast<unsigned char>(c) & 15];
    }
  }
  return out;
}

base::Result<ConnSpec> parseKeyValues(std::string_view dsn) {
  auto pairs = splitKeyValues(dsn);
  if (!pairs) return base::Fail(pairs.error());
  ConnSpec spec;
  SystemRoots roots;
  std::vector<std::string> kept;
  for (const Pair& pair : *pairs) {
    if (pair.key == "password" && !pair.value.empty()) spec.secrets.push_back(pair.value);
    if (pair.key == kReadTimeout || pair.key == kSearchPath) {
      if (auto s = applyOwnKey(pair.key, pair.value, spec); !s) return base::Fail(s.error());
      continue;
    }
    if (pair.key == "sslmode") roots.sslmode = pair.value;
    if (pair.key == "sslrootcert" && pair.value == "system") {
      roots.asked = true;
      kept.push_back("sslrootcert=" + quoteValue(systemRootsFile()));
      continue;
    }
    kept.push_back(pair.key + "=" + quoteValue(pair.value));
  }
  auto mode = systemRootsMode(roots);
  if (!mode) return base::Fail(mode.error());
  if (*mode) kept.push_back("sslmode=" + quoteValue(**mode));
  spec.conninfo = base::Join(kept, " ");
  return spec;
}

base::Result<ConnSpec> parseURL(std::string_view dsn) {
  ConnSpec spec;
  const std::size_t scheme_end = dsn.find("://") + 3;
  const std::size_t query_at = dsn.find('?', scheme_end);
  const std::string_view head = dsn.substr(0, query_at);
  const std::size_t path_at = head.find('/', scheme_end);
  const std::string_view authority =
      head.substr(scheme_end, path_at - std::min(path_at, scheme_end));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
      const std::string_view password = userinfo.substr(colon + 1);
      if (!password.empty()) {
        spec.secrets.emplace_back(password);
        spec.secrets.push_back(percentDecode(password));
      }
    }
  }
  std::string conninfo(head);
  SystemRoots roots;
  if (query_at != std::string_view::npos) {
    std::vector<std::string> kept;
    for (const std::string_view item : base::Split(dsn.substr(query_at + 1), '&')) {
      const std::size_t eq = item.find('=');
      const std::string key = percentDecode(item.substr(0, eq));
      const std::string value =
          eq == std::string_view::npos ? "" : percentDecode(item.substr(eq + 1));
      if (key == "password" && !value.empty()) {
        spec.secrets.emplace_back(item.substr(eq + 1));
        spec.secrets.push_back(value);
      }
      if (key == kReadTimeout || key == kSearchPath) {
        if (auto s = applyOwnKey(key, value, spec); !s) return base::Fail(s.error());
        continue;
      }
      if (key == "sslmode") roots.sslmode = value;
      if (key == "sslrootcert" && value == "system") {
        roots.asked = true;
        kept.push_back("sslrootcert=" + queryEncode(systemRootsFile()));
        continue;
      }
      kept.emplace_back(item);
    }
    auto mode = systemRootsMode(roots);
    if (!mode) return base::Fail(mode.error());
    if (*mode) kept.push_back("sslmode=" + **mode);
    if (!kept.empty()) conninfo += "?" + base::Join(kept, "&");
  }
  spec.conninfo = std::move(conninfo);
  return spec;
}

}  // namespace

bool IsURLForm(std::string_view dsn) {
  return dsn.starts_with("postgres://") || dsn.starts_with("postgresql://");
}

bool IsKeyValueForm(std::string_view dsn) {
  std::size_t i = 0;
  while (i < dsn.size() && isSpace(dsn[i])) ++i;
  const std::size_t start = i;
  while (i < dsn.size() && !isSpace(dsn[i]) && dsn[i] != '=') ++i;
  const std::string_view word = dsn.substr(start, i - start);
  while (i < dsn.size() && isSpace(dsn[i])) ++i;
  return i < dsn.size() && dsn[i] == '=' && isKeyword(word);
}

base::Result<ConnSpec> ParseDSN(std::string_view dsn) {
  return IsURLForm(dsn) ? parseURL(dsn) : parseKeyValues(dsn);
}

std::string Redact(std::string message, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // A short password would cut ordinary words apart; libpq quotes the tokens it reports, so
    // such a password is hidden where it stands quoted.
    const bool whole = secret.size() < kShortSecret;
    const std::string needle = whole ? "\"" + secret + "\"" : secret;
    const std::string mask = whole ? "\"xxxxx\"" : "xxxxx";
    for (std::size_t at = message.find(needle); at != std::string::npos;
         at = message.find(needle, at + mask.size())) {
      message.replace(at, needle.size(), mask);
    }
  }
  return message;
}

}  // namespace database::pg
