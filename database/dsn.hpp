// The connection string: ClientConfig and ParseDSN.
//
//   [user[:password]@][network[(address)]]/[database][?name1=value1&...&nameN=valueN]
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace database {

enum class TLSMode { None, Verified, SkipVerify };

struct ClientConfig {
  std::string User;
  std::string Passwd;  // never printed
  std::string Net = "tcp";
  std::string Addr = "127.0.0.1:3306";
  std::string DBName;
  // `charset` and every parameter that is not a known option, in DSN order; a repeated name
  // keeps its place and takes the later value.
  std::vector<std::pair<std::string, std::string>> Params;
  std::string ConnectionAttributes;
  std::string Collation;
  // Loc, ServerPubKey, TimeTruncate, AllowAllFiles and ParseTime are kept for validation only:
  // a bad value is refused like that of any other parameter, but the tool reads no time
  // values, takes no server key by name and sends no local files, so nothing else reads them.
  std::string Loc = "UTC";  // "UTC", "Local" or a name from the time zone database
  std::int64_t MaxAllowedPacket = 64 << 20;
  std::string ServerPubKey;
  std::string TLSConfig;  // the raw `tls` value after reading
  TLSMode TLS = TLSMode::None;
  std::string TLSServerName;  // verified TLS only: the host part of Addr
  std::chrono::nanoseconds Timeout{0}, ReadTimeout{0}, WriteTimeout{0}, TimeTruncate{0};
  bool AllowNativePasswords = true;
  bool CheckConnLiveness = true;
  bool AllowAllFiles = false;
  bool AllowCleartextPasswords = false;
  bool AllowFallbackToPlaintext = false;
  bool AllowOldPasswords = false;
  bool ClientFoundRows = false;
  bool ColumnsWithAlias = false;
  bool InterpolateParams = false;
  bool MultiStatements = false;
  bool ParseTime = false;
  bool RejectReadOnly = false;

  // The `charset` parameter, or "" when none was given.
  std::string Charset() const;
};

base::Result<ClientConfig> ParseDSN(std::string_view dsn);

// Splits "host:port" or "[v6]:port"; false when the text is not such a pair.
bool SplitHostPort(std::string_view address, std::string* host, std::string* port);

}  // namespace database
