// Dialling: TCP (by name or address, within the dial timeout, with keep-alive) and unix
// sockets, with error texts in the form "dial tcp 127.0.0.1:1: connect: connection refused".
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "database/diag.hpp"
#include "database/transport.hpp"

namespace database {

namespace {

// Leaves fd open on failure, possibly still non-blocking; both callers close it then.
base::Status connectWithin(int fd, const sockaddr* addr, socklen_t len,
                           std::chrono::nanoseconds timeout) {
  // Without a positive timeout the connect blocks for as long as the system itself allows.
  if (timeout.count() <= 0) {
    if (::connect(fd, addr, len) == 0) return {};
    return base::Fail("connect: " + SystemErrorText(errno));
  }
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, addr, len);
  // EINPROGRESS is no failure: the connect goes on in the background, and the socket turns
  // writable once it has ended either way.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    do {
      // A timeout of 500 microseconds is cut to 0 ms, which would make poll return at once, so at
      // least 1 ms is waited. The upper bound keeps the value within an int.
      rc = ::poll(&p, 1, int(std::clamp<long long>(ms, 1, 1 << 30)));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return base::Fail("i/o timeout");
    // Writable does not mean connected: a refused connect wakes poll too, and only SO_ERROR tells
    // them apart.
    int err = 0;
    socklen_t err_len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len);
    if (err != 0) return base::Fail("connect: " + SystemErrorText(err));
  } else if (rc != 0) {
    return base::Fail("connect: " + SystemErrorText(errno));
  }
  // Puts the socket back into the mode it came in, so later reads and writes block again.
  fcntl(fd, F_SETFL, flags);
  return {};
}

void enableKeepAlive(int fd) {
  const int on = 1, idle = 15;
  // Stops at the first option that fails, so errno belongs to that one. A failure is only logged,
  // and the connection is used all the same.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle) != 0) {
    MysqlLog("failed to enable keep-alive: " + SystemErrorText(errno));
  }
}

base::Result<int> dialUnix(const ClientConfig& config, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string prefix = "dial " + config.Net + " " + config.Addr + ": ";
  // The >= keeps one byte of the zeroed sun_path as the terminator: with a 108-byte field, 107
  // characters is the longest path accepted.
  if (config.Addr.size() >= sizeof addr.sun_path) return base::Fail(prefix + "invalid argument");
  std::memcpy(addr.sun_path, config.Addr.data(), config.Addr.size());
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(prefix + "socket: " + SystemErrorText(errno));
  const auto* target = reinterpret_cast<sockaddr*>(&addr);
  if (auto s = connectWithin(fd, target, sizeof addr, config.Timeout); !s) {
    ::close(fd);
    return base::Fail(prefix + s.error().message());
  }
  return fd;
}

base::Result<int> dialTCP(const ClientConfig& config, int family) {
  std::string host, port;
  if (!SplitHostPort(config.Addr, &host, &port)) {
    return base::Fail("dial " + config.Net + ": address " + config.Addr +
                      ": missing port in address");
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Fail("dial " + config.Net + ": lookup " + host + ": " +
                      (rc == EAI_NONAME ? std::string("no such host") : gai_strerror(rc)));
  }
  // Reported as it stands only if no socket could be created; otherwise the last failed connect
  // replaces it.
  std::string last = "no suitable address found";
  int fd = -1;
  // Tries the addresses in the resolver's order until one connects. Setting fd back to -1 after a
  // failure is what lets the loop go on.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (auto s = connectWithin(fd, ai->ai_addr, ai->ai_addrlen, config.Timeout); !s) {
      last = s.error().message();
      ::close(fd);
      fd = -1;
    }
  }
  // Freed only after the loop, since ai_addr points into this list, and before the check, so that
  // both outcomes release it.
  freeaddrinfo(found);
  if (fd < 0) return base::Fail("dial " + config.Net + " " + config.Addr + ": " + last);
  enableKeepAlive(fd);
  // Commands are small request/response exchanges: without this, Nagle's algorithm and the
  // server's delayed ACKs hold every packet for tens of milliseconds (Go's net package sets it
  // on every TCP connection too).
  const int nodelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<Transport>> Dial(const ClientConfig& config) {
  // Starts out as the error for an unknown network, which stands if none of the names below
  // matches exactly.
  base::Result<int> fd = base::Fail("dial " + config.Net + ": unknown network " + config.Net);
  if (config.Net == "tcp")
    fd = dialTCP(config, AF_UNSPEC);
  else if (config.Net == "tcp4")
    fd = dialTCP(config, AF_INET);
  else if (config.Net == "tcp6")
    fd = dialTCP(config, AF_INET6);
  else if (config.Net == "unix")
    fd = dialUnix(config, SOCK_STREAM);
  else if (config.Net == "unixpacket")
    fd = dialUnix(config, SOCK_SEQPACKET);
  if (!fd) return base::Fail(fd.error());
  return WrapSocket(*fd, config);
}

}  // namespace database
