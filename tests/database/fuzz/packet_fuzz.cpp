// libFuzzer entry: the first byte picks a target, the rest is what a hostile server (or a
// mistyped DSN) could send. Every decoder must fail cleanly, never crash or over-read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/conn.hpp"
#include "database/dsn.hpp"
#include "database/duration.hpp"
#include "database/packet.hpp"

namespace {

using database::ColumnDefinition;

// Two bytes make one column: the type, then the flags, whose remainder by 8 also serves as
// decimals. An odd last byte is ignored, and 16 columns is the most.
std::vector<ColumnDefinition> columnsFrom(std::string_view spec) {
  std::vector<ColumnDefinition> columns;
  for (std::size_t i = 0; i + 1 < spec.size() && columns.size() < 16; i += 2) {
    ColumnDefinition c;
    c.type = std::uint8_t(spec[i]);
    c.flags = std::uint8_t(spec[i + 1]);
    c.decimals = std::uint8_t(spec[i + 1]) % 8;
    columns.push_back(c);
  }
  return columns;
}

// The bytes as the whole server side of one connection: greeting, auth replies, results.
void serveStream(std::string_view stream) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  std::string_view rest = stream;
  while (!rest.empty()) {
    // Everything is written before the client reads, on the same thread, so a blocking send on a
    // full buffer would hang. What does not fit is dropped. The shutdown that follows lets the
    // client meet end of stream instead of waiting.
    const ssize_t n = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    rest.remove_prefix(std::size_t(n));
  }
  ::shutdown(fds[1], SHUT_WR);
  static const database::ClientConfig config = [] {
    database::ClientConfig c;
    c.User = "fuzz";
    c.Passwd = "pw";
    // Both options are on so that the login paths they guard can be reached.
    c.AllowCleartextPasswords = c.AllowOldPasswords = true;
    c.Params = {{"charset", "utf8mb4"}};
    return c;
  }();
  auto conn = database::Connection::Handshake(database::WrapSocket(fds[0], config), config,
                                              database::ConnLimits{0xFFFFFF, 1 << 16, 1 << 20});
  if (conn) {
    // Replies to these calls come from whatever the handshake left of the stream; nothing reads
    // the commands.
    std::vector<database::Param> params = {std::string("x"), std::int64_t(1)};
    (void)(*conn)->Query("SELECT 1");
    (void)(*conn)->Query("SELECT ?, ?", params);
    (void)(*conn)->Ping();
  }
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Remainders 0 to 8 pick a decoder or parser; 9, 10 and 11 all run a whole connection, giving it
  // a quarter of the choices.
  switch (data[0] % 12) {
    case 0:
      (void)database::DecodeGreeting(in);
      break;
    case 1:
      (void)database::DecodeError(in);
      break;
    case 2:
      (void)database::DecodeOk(in);
      break;
    case 3:
      (void)database::DecodePrepareOk(in);
      break;
    case 4:
      (void)database::DecodeColumnDefinition(in, true);
      break;
    case 5:
      (void)database::DecodeColumnCount(in);
      break;
    case 6:
      if (!in.empty()) (void)database::DecodeTextRow(in.substr(1), std::uint8_t(in[0]) % 32);
      break;
    case 7: {
      if (in.empty()) break;
      // The first byte sets how many of the next bytes describe columns, at most 32, so 16
      // columns; the rest is the row. With 4 there, bytes 1 to 4 give two columns.
      const std::size_t n = std::min<std::size_t>(in.size() - 1, std::uint8_t(in[0]) % 33);
      (void)database::DecodeBinaryRow(in.substr(1 + n), columnsFrom(in.substr(1, n)));
      break;
    }
    case 8:
      (void)database::ParseDSN(in);
      break;
    case 9:
      (void)database::ParseDuration(in);
      break;
    default:
      serveStream(in);
      break;
  }
  return 0;
}
