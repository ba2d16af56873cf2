// A fault-injecting TCP proxy for the MySQL wire protocol, between the tool and a real server.
//
// It forwards every accepted connection to the upstream port and follows the packet framing of
// both directions (3-byte little-endian payload length, 1-byte sequence id), so that it can
// record where each packet starts and break the stream at an exact byte:
//
//   kCut          forwards exactly `at` bytes of the direction, then closes both sides
//   kFlip         inverts every bit of the byte at offset `at`
//   kTruncate     the first packet that starts at or after `at` is sent with half its length
//                 (the header says so, the rest of its payload is dropped); the stream goes on
//   kBadSequence  the first packet that starts at or after `at` carries sequence id + 1
//   kStall        forwards exactly `at` bytes of the direction, then nothing more, with the
//                 connection left open (a peer that hangs)
//
// Offsets count the bytes the peer sent in that direction, before any change. A fault applies to
// one connection only, the `connection`-th that the proxy accepted (0-based), so that a fresh
// connection opened for a retry reaches the server untouched (unless a second fault names it).
// Plain TCP only: with TLS the
// framing is not visible.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fault {

enum class Mode { kNone, kCut, kFlip, kTruncate, kBadSequence, kStall };
enum class Direction { kToClient, kToServer };

struct Fault {
  Mode mode = Mode::kNone;
  Direction direction = Direction::kToClient;
  // With packet < 0: the byte offset K in the direction's stream. With packet >= 0: the
  // offset from the start of that packet's header (the packet-th of the direction, 0-based),
  // which names the same spot in every run even where a packet before it changes length
  // (the handshake carries the client's process id in decimal).
  std::uint64_t at = 0;
  int packet = -1;
  int connection = 0;  // accept order, 0-based
};

std::string ModeName(Mode mode);
std::string DirectionName(Direction direction);
std::string Describe(const Fault& fault);

// One packet header as it passed the proxy.
struct PacketMark {
  std::uint64_t offset = 0;  // where its header starts in the stream
  std::uint32_t length = 0;  // payload length
  std::uint8_t sequence = 0;
  int first = -1;  // first payload byte, -1 for an empty payload
};

struct StreamTrace {
  std::vector<PacketMark> packets;
  std::uint64_t bytes = 0;  // bytes the peer sent in this direction
  int fired_packet = -1;    // the packet the fault hit (its index in packets), -1 if none
};

struct ConnectionTrace {
  StreamTrace to_client;
  StreamTrace to_server;
  const StreamTrace& Stream(Direction d) const {
    return d == Direction::kToClient ? to_client : to_server;
  }
};

// Follows one direction's framing and applies the fault to it. No I/O: bytes in, bytes out.
class Shaper {
 public:
  Shaper(Mode mode, std::uint64_t at, int packet = -1)
      : mode_(mode), at_(packet < 0 ? at : kNever), offset_(at), packet_(packet) {}

  // Takes the next bytes from the peer and appends what goes on to out. Returns false when
  // the connection is to be cut once out is sent.
  bool Feed(const char* data, std::size_t size, std::string& out);

  const StreamTrace& trace() const { return trace_; }
  bool fired() const { return fired_; }

 private:
  void endHeader(std::string& out);
  void fire(int packet) {
    fired_ = true;
    trace_.fired_packet = packet;
  }
  // The packet the byte at pos_ belongs to: the one whose header it starts or continues, or
  // the last whose header is whole.
  int packetAtPos() const { return int(trace_.packets.size()) - (pos_ >= next_header_ ? 0 : 1); }

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  Mode mode_;
  std::uint64_t at_;      // the fault's byte offset in the stream, once known
  std::uint64_t offset_;  // from the start of packet_, when a packet is named
  int packet_;
  bool fired_ = false;
  StreamTrace trace_;
  std::uint64_t pos_ = 0;          // offset of the next byte from the peer
  std::uint64_t next_header_ = 0;  // where the next packet header starts
  std::uint64_t header_at_ = 0;    // where the header being read started
  std::string header_;             // header bytes held until the header is whole, as sent on
  std::string original_header_;    // the same bytes as the peer sent them
  std::uint64_t drop_from_ = 0;    // payload bytes in [drop_from_, drop_to_) are dropped
  std::uint64_t drop_to_ = 0;
};

class FaultProxy {
 public:
  // Listens on a free 127.0.0.1 port and forwards to 127.0.0.1:upstream_port, with at most one
  // fault per connection and direction (a later one for the same pair is ignored).
  FaultProxy(std::uint16_t upstream_port, std::vector<Fault> faults);
  FaultProxy(std::uint16_t upstream_port, Fault fault)
      : FaultProxy(upstream_port, std::vector<Fault>{fault}) {}
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the listener and every connection, and waits for the threads.
  void Stop();

  // Stops the proxy, then returns what passed each connection, in accept order.
  std::vector<ConnectionTrace> Traces();
  int Accepted() const { return accepted_; }
  bool Fired() const { return fired_; }

 private:
  struct Link;
  void acceptLoop();
  void serve(Link* link);

  std::uint16_t upstream_port_;
  std::vector<Fault> faults_;
  int listener_ = -1;
  int wake_ = -1;  // eventfd that ends the accept loop
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> fired_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
  std::thread acceptor_;
};

}  // namespace fault
