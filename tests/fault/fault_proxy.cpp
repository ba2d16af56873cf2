// The proxy's framing follower (Shaper) and its sockets: one thread accepts, one thread per
// connection moves bytes both ways with poll.
#include "fault_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace fault {

std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::kNone:
      return "none";
    case Mode::kCut:
      return "cut";
    case Mode::kFlip:
      return "flip";
    case Mode::kTruncate:
      return "truncate";
    case Mode::kBadSequence:
      return "bad-sequence";
    case Mode::kStall:
      return "stall";
  }
  return "?";
}

std::string DirectionName(Direction direction) {
  return direction == Direction::kToClient ? "server->client" : "client->server";
}

// A negative packet means at is an absolute byte position in the stream; otherwise at counts from
// the first header byte of that packet, so "packet 2 + 4" is the first payload byte of packet
// index 2.
std::string Describe(const Fault& fault) {
  const std::string where = fault.packet < 0 ? "byte " + std::to_string(fault.at)
                                             : "packet " + std::to_string(fault.packet) + " + " +
                                                   std::to_string(fault.at);
  return ModeName(fault.mode) + " " + DirectionName(fault.direction) + " at " + where +
         " of connection " + std::to_string(fault.connection);
}

// Follows the packet framing byte by byte and appends to out what should be forwarded. State lives
// across calls, so a header split between two reads is still recognised. Returns false when the
// connection must end after out is sent.
bool Shaper::Feed(const char* data, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i, ++pos_) {
    const char original = data[i];
    // A fault aimed at a packet gets its absolute position only here, at the packet's first header
    // byte, because the lengths before it have to be read first.
    if (packet_ >= 0 && pos_ == next_header_ && header_.empty() &&
        trace_.packets.size() == std::size_t(packet_)) {
      at_ = pos_ + offset_;
    }
    if (mode_ == Mode::kCut && !fired_ && pos_ == at_) {
      // Held header bytes all lie before the cut.
      out += header_;
      header_.clear();
      fire(packetAtPos());
      // Counts the whole chunk as received, including the bytes the cut withholds: a cut at
      // position 104, index 4 of a 10-byte chunk, records 110.
      trace_.bytes = pos_ + (size - i);
      return false;
    }
    // Once stalled, every later byte is swallowed while Feed still returns true, so the connection
    // stays open but silent in this direction.
    if (mode_ == Mode::kStall && (fired_ || pos_ == at_)) {
      if (!fired_) {
        out += header_;
        fire(packetAtPos());
      }
      header_.clear();
      continue;
    }
    char sent = original;
    if (mode_ == Mode::kFlip && !fired_ && pos_ == at_) {
      sent = static_cast<char>(~original);
      fire(packetAtPos());
    }
    // Header bytes are held back until all four are in, since endHeader may still rewrite the
    // length or sequence. The unaltered copy keeps the framing right even when a flip hits the
    // header.
    if (pos_ >= next_header_) {
      if (header_.empty()) header_at_ = pos_;
      header_ += sent;
      original_header_ += original;
      if (header_.size() == 4) endHeader(out);
      continue;
    }
    // Records the payload's first byte as it arrived, before a flip or truncation shows. An empty
    // packet never gets here, because its next byte already belongs to a new header.
    if (pos_ == header_at_ + 4 && !trace_.packets.empty()) {
      trace_.packets.back().first = static_cast<std::uint8_t>(original);
    }
    if (pos_ >= drop_from_ && pos_ < drop_to_) continue;
    out += sent;
  }
  trace_.bytes = pos_;
  return true;
}

// Decodes the 3-byte little-endian length and the sequence byte: 05 00 00 01 is length 5, sequence
// 1, with the next header 9 bytes after this one's start.
void Shaper::endHeader(std::string& out) {
  const auto byte = [&](int i) { return std::uint32_t(std::uint8_t(original_header_[i])); };
  PacketMark mark;
  mark.offset = header_at_;
  mark.length = byte(0) | byte(1) << 8 | byte(2) << 16;
  mark.sequence = std::uint8_t(byte(3));
  trace_.packets.push_back(mark);
  next_header_ = header_at_ + 4 + mark.length;
  // These two modes need a whole header, so they strike the first suitable one starting at or
  // after at_. Truncation passes over empty packets and waits for one with a payload.
  if (!fired_ && header_at_ >= at_) {
    if (mode_ == Mode::kBadSequence) {
      header_[3] = static_cast<char>(mark.sequence + 1);
      fire(int(trace_.packets.size()) - 1);
    } else if (mode_ == Mode::kTruncate && mark.length > 0) {
      // The header announces half the payload and the rest is dropped, so the receiver's framing
      // stays intact: length 9 becomes 4, and payload bytes 4 to 8 vanish. next_header_ still uses
      // the real length.
      const std::uint32_t kept = mark.length / 2;
      header_[0] = static_cast<char>(kept & 0xFF);
      header_[1] = static_cast<char>((kept >> 8) & 0xFF);
      header_[2] = static_cast<char>((kept >> 16) & 0xFF);
      drop_from_ = header_at_ + 4 + kept;
      drop_to_ = next_header_;
      fire(int(trace_.packets.size()) - 1);
    }
  }
  out += header_;
  header_.clear();
  original_header_.clear();
}

struct FaultProxy::Link {
  int client = -1;
  int server = -1;
  // Cleared together with closing the sockets, so that Stop never shuts down a descriptor number
  // that has since been reused.
  bool open = true;  // guarded by the proxy's mutex
  Shaper to_client{Mode::kNone, 0};
  Shaper to_server{Mode::kNone, 0};
  std::thread thread;
};

namespace {

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

FaultProxy::FaultProxy(std::uint16_t upstream_port, std::vector<Fault> faults)
    : upstream_port_(upstream_port), faults_(std::move(faults)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
  socklen_t len = sizeof addr;
  if (listener_ < 0 || wake_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(std::string("fault proxy: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
  Stop();
  ::close(listener_);
  ::close(wake_);
}

void FaultProxy::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake event is never read, so it stays readable once Stop has written it.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int index = accepted_++;
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = ConnectLoopback(upstream_port_);
    bool taken[2] = {false, false};
    // The first matching fault in each direction wins; later ones for the same connection and
    // direction are ignored.
    for (const Fault& f : faults_) {
      const int side = f.direction == Direction::kToClient ? 0 : 1;
      if (f.connection != index || f.mode == Mode::kNone || taken[side]) continue;
      taken[side] = true;
      (side == 0 ? link->to_client : link->to_server) = Shaper(f.mode, f.at, f.packet);
    }
    // The Link is on the heap, so this pointer stays valid when links_ grows.
    Link* raw = link.get();
    std::lock_guard<std::mutex> lock(mu_);
    links_.push_back(std::move(link));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void FaultProxy::serve(Link* link) {
  char buf[65536];
  std::string out;
  bool go_on = link->server >= 0;  // a server that refused the connection: close the client
  while (go_on) {
    pollfd fds[2] = {{link->client, POLLIN, 0}, {link->server, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int side = 0; side < 2 && go_on; ++side) {
      if (fds[side].revents == 0) continue;
      const ssize_t n = ::recv(fds[side].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        go_on = false;
        break;
      }
      // Side 0 here is the socket being read, the client, so its bytes pass through the to_server
      // shaper.
      Shaper& shaper = side == 0 ? link->to_server : link->to_client;
      out.clear();
      const bool keep = shaper.Feed(buf, std::size_t(n), out);
      if (shaper.fired()) fired_ = true;
      // The send comes before the check of keep, so bytes ahead of a cut still reach the peer.
      if (!SendAll(side == 0 ? link->server : link->client, out) || !keep) go_on = false;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  link->open = false;
  for (int fd : {link->client, link->server}) {
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
}

// Can be called repeatedly: only the first call writes the wake event, and joined threads are
// skipped. The acceptor is joined first so that no link can be added afterwards.
void FaultProxy::Stop() {
  if (!stopping_.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread*> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& link : links_) {
      if (link->open) {
        ::shutdown(link->client, SHUT_RDWR);
        if (link->server >= 0) ::shutdown(link->server, SHUT_RDWR);
      }
      threads.push_back(&link->thread);
    }
  }
  // Joined without holding mu_, because serve takes that mutex on its way out and would otherwise
  // deadlock with this loop.
  for (std::thread* t : threads) {
    if (t->joinable()) t->join();
  }
}

// Stops the proxy first, so no thread is still changing a trace while it is copied; no connections
// are accepted afterwards. Results follow the order of acceptance.
std::vector<ConnectionTrace> FaultProxy::Traces() {
  Stop();
  std::vector<ConnectionTrace> traces;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& link : links_) {
    traces.push_back({link->to_client.trace(), link->to_server.trace()});
  }
  return traces;
}

}  // namespace fault
