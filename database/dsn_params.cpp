// The parameters of a DSN: each name's reader (booleans, durations, time zones, TLS modes,
// query-decoded texts) and the split at "&" and "=". Unknown names are system variables.
#include "database/dsn_params.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "database/dsn.hpp"
#include "database/duration.hpp"

namespace database {

namespace {

// Fills a ClientConfig from the text after the "?" and supplies the percent-decoder that the
// database name uses too. ParseDSNParams cuts the raw text before anything is decoded, so "%26"
// stays inside its value instead of starting a new item. applyParam then tries the boolean table,
// the other known names and finally setParam, which keeps the rest for the session's SET
// statements. A failure stops the walk but leaves the fields written so far, so the config is
// usable only after success.
base::Result<std::string> unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text: "%4" at the end fails because i + 2 equals the size.
      // "%41" passes and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= s.size() || base::HexDigitValue(s[i + 1]) < 0 ||
          base::HexDigitValue(s[i + 2]) < 0) {
        // substr stops at the end of the text, so a lone trailing "%" is quoted by itself.
        std::string_view bad = s.substr(i, 3);
        return base::Fail("invalid URL escape " + base::GoQuote(bad));
      }
      out.push_back(char(base::HexDigitValue(s[i + 1]) * 16 + base::HexDigitValue(s[i + 2])));
      // The loop's own increment takes the third character of the escape.
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "1", "true", "TRUE", "True", "0", "false", "FALSE", "False".
base::Status readBool(std::string_view value, bool* out) {
  for (std::string_view t : {"1", "true", "TRUE", "True"}) {
    if (value == t) return *out = true, base::Status();
  }
  for (std::string_view f : {"0", "false", "FALSE", "False"}) {
    if (value == f) return *out = false, base::Status();
  }
  // The output is untouched on failure, and values are compared undecoded and by exact case, so
  // "tRUE" fails.
  return base::Fail("invalid bool value: " + std::string(value));
}

// A zone of the system's database is a TZif file under /usr/share/zoneinfo (or $ZONEINFO).
bool isTimeZoneName(const std::string& name) {
  // An empty ZONEINFO counts as unset. A file that cannot be opened or holds fewer than four bytes
  // makes the read fail, so the name is reported as unknown.
  const char* dir = std::getenv("ZONEINFO");
  std::ifstream file(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name,
                     std::ios::binary);
  char magic[4] = {};
  return file.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

// The zone must exist in the system's time zone database as a TZif file.
base::Status checkLocation(const std::string& name) {
  // These three need no zone file, so they work on a system without the database.
  if (name.empty() || name == "UTC" || name == "Local") return {};
  // The name is appended to a directory path, so anything that could lead out of that directory is
  // refused before a file is opened.
  if (name.find("..") != std::string::npos || name[0] == '/' || name[0] == '\\') {
    return base::Fail("time: invalid location name");
  }
  if (!isTimeZoneName(name)) return base::Fail("unknown time zone " + name);
  return {};
}

base::Result<std::int64_t> atoi(std::string_view value) {
  std::string_view digits = value;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  const std::string syntax = fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", value);
  if (digits.empty()) return base::Fail(syntax);
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Fail(syntax);
    n = n * 10 + std::uint64_t(c - '0');
    if (n > (std::uint64_t(1) << 63)) {
      return base::Fail(fmt::format("strconv.Atoi: parsing \"{}\": value out of range", value));
    }
  }
  // The loop lets 2^63 through because "-9223372036854775808" needs it; as a positive number it is
  // one more than the result type holds.
  if (!negative && n == (std::uint64_t(1) << 63)) {
    return base::Fail(fmt::format("strconv.Atoi: parsing \"{}\": value out of range", value));
  }
  // Subtracting one before the negation and one after reaches -2^63 without ever forming +2^63.
  // "-5" gives -4 - 1 = -5, and for "-0" the wrapped n - 1 becomes -1, giving 1 - 1 = 0.
  return negative ? -std::int64_t(n - 1) - 1 : std::int64_t(n);
}

// Names stay unique, so Charset() can stop at its first match and SET assigns each name once:
// "a=1&b=2&a=3" is kept as a=3, b=2.
void setParam(ClientConfig& cfg, std::string name, std::string value) {
  for (auto& [key, old] : cfg.Params) {
    if (key == name) return void(old = std::move(value));
  }
  cfg.Params.emplace_back(std::move(name), std::move(value));
}

// The target keeps its earlier value when the text does not parse.
base::Status applyDuration(std::string_view value, std::chrono::nanoseconds* out) {
  auto d = ParseDuration(value);
  if (!d) return base::Fail(d.error());
  *out = *d;
  return {};
}

// Stores only a normalised text; the TLS mode is set later by normalize, so the last tls parameter
// decides. "1" becomes "true", and "Skip-Verify" is accepted in any case.
base::Status applyTLS(ClientConfig& cfg, std::string_view value) {
  bool on = false;
  if (readBool(value, &on)) {
    cfg.TLSConfig = on ? "true" : "false";
  } else if (std::string lower = base::AsciiLower(value);
             lower == "skip-verify" || lower == "preferred") {
    cfg.TLSConfig = lower;
  } else {
    // Other names are decoded and kept here, and normalize refuses those it does not know. An
    // empty value stays empty and leaves TLS off.
    auto name = QueryUnescape(value);
    if (!name) return base::Fail("invalid value for TLS config name: " + name.error().message());
    cfg.TLSConfig = *name;
  }
  return {};
}

// handled separates "not a boolean option" from "read without error", since both return an OK
// status. A new boolean option needs a member and a row in this table.
base::Status applyBool(ClientConfig& cfg, std::string_view key, std::string_view value,
                       bool* handled) {
  static constexpr std::pair<std::string_view, bool ClientConfig::*> kBools[] = {
      {"allowAllFiles", &ClientConfig::AllowAllFiles},
      {"allowCleartextPasswords", &ClientConfig::AllowCleartextPasswords},
      {"allowFallbackToPlaintext", &ClientConfig::AllowFallbackToPlaintext},
      {"allowNativePasswords", &ClientConfig::AllowNativePasswords},
      {"allowOldPasswords", &ClientConfig::AllowOldPasswords},
      {"checkConnLiveness", &ClientConfig::CheckConnLiveness},
      {"clientFoundRows", &ClientConfig::ClientFoundRows},
      {"columnsWithAlias", &ClientConfig::ColumnsWithAlias},
      {"interpolateParams", &ClientConfig::InterpolateParams},
      {"multiStatements", &ClientConfig::MultiStatements},
      {"parseTime", &ClientConfig::ParseTime},
      {"rejectReadOnly", &ClientConfig::RejectReadOnly},
  };
  *handled = false;
  for (const auto& [name, field] : kBools) {
    if (name == key) {
      *handled = true;
      return readBool(value, &(cfg.*field));
    }
  }
  return {};
}

base::Status applyParam(ClientConfig& cfg, std::string_view key, std::string_view value) {
  bool handled = false;
  // A known boolean ends here whether its value was good or bad; only unhandled names go on.
  if (auto s = applyBool(cfg, key, value, &handled); !s || handled) return s;
  // Taken undecoded; the name is looked up when the handshake starts.
  if (key == "collation") return cfg.Collation = std::string(value), base::Status();
  // This name and "strict" fail whatever their value, so "compress=false" is refused too.
  if (key == "compress") return base::Fail("compression not implemented yet");
  if (key == "strict") {
    return base::Fail("strict mode has been removed; set sql_mode as a system variable instead");
  }
  if (key == "timeout") return applyDuration(value, &cfg.Timeout);
  if (key == "readTimeout") return applyDuration(value, &cfg.ReadTimeout);
  if (key == "writeTimeout") return applyDuration(value, &cfg.WriteTimeout);
  if (key == "tls") return applyTLS(cfg, value);
  if (key == "timeTruncate") {
    auto d = ParseDuration(value);
    if (!d) {
      return base::Fail(
          fmt::format("invalid timeTruncate value: {}, error: {}", value, d.error().message()));
    }
    return cfg.TimeTruncate = *d, base::Status();
  }
  // Zero and negative sizes are accepted: they make the connection ask the server for its limit.
  if (key == "maxAllowedPacket") {
    auto n = atoi(value);
    if (!n) return base::Fail(n.error());
    return cfg.MaxAllowedPacket = *n, base::Status();
  }
  // Decoded once for the remaining names, but checked in each branch so that each can word its own
  // error. The parameters above never reach this, so a stray "%" in them is reported by their own
  // readers.
  auto decoded = QueryUnescape(value);
  if (key == "loc") {
    if (!decoded) return base::Fail(decoded.error());
    if (auto s = checkLocation(*decoded); !s) return s;
    return cfg.Loc = decoded->empty() ? "UTC" : *decoded, base::Status();
  }
  if (key == "serverPubKey") {
    if (!decoded) {
      return base::Fail("invalid value for server pub key name: " + decoded.error().message());
    }
    return cfg.ServerPubKey = *decoded, base::Status();
  }
  if (key == "connectionAttributes") {
    if (!decoded) {
      return base::Fail("invalid connectionAttributes value: " + decoded.error().message());
    }
    return cfg.ConnectionAttributes = *decoded, base::Status();
  }
  if (!decoded) return base::Fail(decoded.error());
  // The name itself is not decoded; its characters are checked when the SET statement is built.
  setParam(cfg, std::string(key), *decoded);
  return {};
}

}  // namespace

base::Status ParseDSNParams(ClientConfig& cfg, std::string_view params) {
  for (const std::string_view item : base::Split(params, '&')) {
    // An item without "=" is skipped without an error, which also covers the empty item in
    // "a=1&&b=2". The first "=" splits, so "a=b=c" gives the value "b=c".
    if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
      if (auto s = applyParam(cfg, item.substr(0, eq), item.substr(eq + 1)); !s) return s;
    }
  }
  return {};
}

base::Result<std::string> PathUnescape(std::string_view text) { return unescape(text, false); }
// A literal plus sign in a parameter must be written "%2B": "%27%2B00:00%27" gives '+00:00' with
// its quotes, while a bare "+" would turn into a space.
base::Result<std::string> QueryUnescape(std::string_view text) { return unescape(text, true); }

}  // namespace database
