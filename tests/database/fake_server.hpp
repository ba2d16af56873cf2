// A scripted MySQL server for what a real MariaDB cannot be made to do: a thread on a
// loopback socket that accepts connections one after another and runs a script on each,
// writing and reading exact packets.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/packet.hpp"

namespace database::testing {

using namespace std::literals;

// The server side of one accepted connection.
class FakeConn {
 public:
  explicit FakeConn(int fd, std::size_t max_frame) : fd_(fd), max_frame_(max_frame) {}

  // Frames a payload with the next sequence id.
  void Send(std::string_view payload) { SendRaw(FramePayload(payload, &seq, max_frame_)); }
  void SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(std::size_t(n));
    }
  }

  // Reads one whole packet (joining continuation frames); nullopt when the client closed.
  // A wrong sequence id fails the test.
  std::optional<std::string> Receive() {
    std::string payload;
    while (true) {
      std::string header = readExactly(4);
      if (header.size() < 4) return std::nullopt;
      const std::size_t n = std::size_t(std::uint8_t(header[0])) |
                            std::size_t(std::uint8_t(header[1])) << 8 |
                            std::size_t(std::uint8_t(header[2])) << 16;
      EXPECT_EQ(std::uint8_t(header[3]), seq) << "client sequence id";
      seq = std::uint8_t(header[3] + 1);
      payload += readExactly(n);
      if (n < max_frame_) return payload;
    }
  }

  // Waits for the next command (sequence 0) and returns it.
  std::optional<std::string> Command() {
    seq = 0;
    return Receive();
  }

  // A protocol-10 greeting with a 20-byte scramble.
  void Greet(std::string_view plugin = "mysql_native_password", std::uint32_t caps = kServerCaps,
             std::string_view version = "8.0.36") {
    std::string g = "\x0A"s + std::string(version) + '\0';
    PutFixed(g, 42, 4);
    g += scramble.substr(0, 8) + '\0';
    PutFixed(g, caps & 0xFFFF, 2);
    g += char(45);
    PutFixed(g, 2, 2);
    PutFixed(g, caps >> 16, 2);
    g += char(21);
    g += std::string(10, '\0');
    g += scramble.substr(8) + '\0';
    g += std::string(plugin) + '\0';
    seq = 0;
    Send(g);
  }

  void Ok(std::uint16_t status = 2) {
    std::string ok = "\x00\x00\x00"s;
    PutFixed(ok, status, 2);
    ok += "\0\0"s;
    Send(ok);
  }
  void Error(std::uint16_t code, std::string_view state, std::string_view message) {
    std::string e = "\xFF"s;
    PutFixed(e, code, 2);
    if (!state.empty()) e += "#" + std::string(state);
    Send(e + std::string(message));
  }
  void Eof() { Send("\xFE\x00\x00\x02\x00"s); }

  // A text result set with string columns.
  void Result(const std::vector<std::string>& columns,
              const std::vector<std::vector<std::string>>& rows) {
    std::string count;
    PutLenEnc(count, columns.size());
    Send(count);
    for (const std::string& name : columns) {
      std::string c;
      for (std::string_view part :
           {"def"sv, ""sv, ""sv, ""sv, std::string_view(name), std::string_view(name)}) {
        PutLenEncString(c, part);
      }
      c += "\x0C\x2D\x00\x00\x01\x00\x00\xFD\x00\x00\x27\x00\x00"s;
      Send(c);
    }
    Eof();
    for (const auto& row : rows) {
      std::string r;
      for (const std::string& v : row) PutLenEncString(r, v);
      Send(r);
    }
    Eof();
  }

  // Answers the opening sequence of ConnectDSN after authentication: the version query and
  // the ping.
  void ServeVersionAndPing(std::string_view version = "8.0.36") {
    auto query = Command();
    EXPECT_EQ(query, "\x03SELECT VERSION()"s);
    Result({"VERSION()"}, {{std::string(version)}});
    EXPECT_EQ(Command(), "\x0E"s);
    Ok();
  }

  // Reads until the client hangs up (COM_QUIT or close).
  void Drain() {
    while (Command()) {
    }
  }

  int fd() const { return fd_; }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~FakeConn() { Close(); }

  static constexpr std::uint32_t kServerCaps =
      kClientLongPassword | kClientFoundRows | kClientLongFlag | kClientConnectWithDB |
      kClientProtocol41 | kClientTransactions | kClientSecureConn | kClientMultiStatements |
      kClientMultiResults | kClientPluginAuth | kClientConnectAttrs | kClientPluginAuthLenEncData;

  std::uint8_t seq = 0;
  std::string scramble = "abcdefghijklmnopqrst";

 private:
  std::string readExactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += std::size_t(r);
    }
    out.resize(got);
    return out;
  }

  int fd_;
  std::size_t max_frame_;
};

class FakeServer {
 public:
  using Script = std::function<void(FakeConn&)>;

  // Runs the script for every accepted connection, in order, until destroyed.
  // host: a loopback address in host byte order (Linux answers on all of 127.0.0.0/8).
  explicit FakeServer(Script script, std::size_t max_frame = 0xFFFFFF,
                      std::uint32_t host = INADDR_LOOPBACK)
      : script_(std::move(script)), max_frame_(max_frame) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(host);
    host_ = std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 255) + "." +
            std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string Address() const { return host_ + ":" + std::to_string(port_); }
  std::string Dsn(std::string_view params = "") const {
    return "app:pw@tcp(" + Address() + ")/" + std::string(params);
  }
  int Accepted() const { return accepted_; }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted_;
      FakeConn conn(fd, max_frame_);
      script_(conn);
    }
  }

  Script script_;
  std::size_t max_frame_;
  int listener_ = -1;
  std::string host_;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Splits a handshake response into its fields.
struct ParsedHello {
  std::uint32_t capabilities = 0;
  std::uint8_t collation = 0;
  std::string user, auth, database, plugin;
  std::vector<std::pair<std::string, std::string>> attributes;
};

inline ParsedHello ParseHello(std::string_view payload) {
  PacketReader r(payload);
  ParsedHello h;
  h.capabilities = std::uint32_t(r.Fixed(4));
  r.Fixed(4);
  h.collation = std::uint8_t(r.Fixed(1));
  r.Bytes(23);
  h.user = std::string(r.NulString());
  h.auth = std::string(r.LenEncString().value_or(""));
  if (h.capabilities & kClientConnectWithDB) h.database = std::string(r.NulString());
  h.plugin = std::string(r.NulString());
  if (h.capabilities & kClientConnectAttrs) {
    PacketReader attrs(r.LenEncString().value_or(""));
    while (attrs.remaining() > 0) {
      std::string k(attrs.LenEncString().value_or(""));
      std::string v(attrs.LenEncString().value_or(""));
      h.attributes.emplace_back(k, v);
    }
  }
  EXPECT_TRUE(r.done()) << "handshake response has stray or missing bytes";
  return h;
}

}  // namespace database::testing
