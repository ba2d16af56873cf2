// A TCP proxy between the tool and the test PostgreSQL that breaks the connection when the
// client writes for the n-th time: it closes both sides (a server killed or a connection cut)
// or forwards nothing more with the connection left open (a server that hangs). Counting the
// client's writes names the same point of every run: its login, then each pipeline it sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>

namespace e2e {

class CutProxy {
 public:
  enum class Mode { kClose, kStall };

  // Forwards to 127.0.0.1:target; the client's write number cut_at (from 1; 0 never) breaks
  // the connection.
  CutProxy(int target, int cut_at, Mode mode) : target_(target), cut_at_(cut_at), mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CutProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  int Port() const { return port_; }
  // The client's writes so far, over every connection.
  int Writes() const { return writes_; }
  bool Broke() const { return broke_; }
  // Whether the write it broke was PostgreSQL's goodbye alone (Terminate: 'X' and the length 4),
  // after which a run has nothing left to lose.
  bool BrokeGoodbye() const { return broke_goodbye_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        relay(client, server);
      }
      ::close(server);
      ::close(client);
    }
  }

  void relay(int client, int server) {
    char buffer[65536];
    bool stalled = false;
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, stalled ? 1 : 2, 100) <= 0) continue;
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        if (stalled) continue;
        if (++writes_ == cut_at_) {
          broke_ = true;
          broke_goodbye_ = std::string_view(buffer, static_cast<std::size_t>(n)) ==
                           std::string_view("X\0\0\0\4", 5);
          if (mode_ == Mode::kClose) return;
          stalled = true;
          continue;
        }
        if (::write(server, buffer, static_cast<std::size_t>(n)) != n) return;
      }
      if (!stalled && fds[1].revents != 0) {
        const ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0) return;
        if (::write(client, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  int target_;
  int cut_at_;
  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  std::atomic<bool> broke_{false};
  std::atomic<bool> broke_goodbye_{false};
  std::thread thread_;
};

}  // namespace e2e
