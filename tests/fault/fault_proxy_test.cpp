// The proxy's framing follower: what each fault does to a known stream of three packets, fed
// whole and one byte at a time.
#include "fault_proxy.hpp"

#include <gtest/gtest.h>

namespace fault {
namespace {

using namespace std::literals;

// "abc" (seq 0), an empty packet (seq 1), "hello" (seq 2): headers at 0, 7 and 11.
const std::string kStream =
    "\x03\x00\x00\x00"s + "abc" + "\x00\x00\x00\x01"s + "\x05\x00\x00\x02"s + "hello";

// What one pass of the stream through a Shaper left behind.
struct Fed {
  std::string out;
  bool open = true;
  // Shaper has no default constructor, so this one only fills the place until FeedAll assigns the
  // shaper under test.
  Shaper shaper{Mode::kNone, 0};
};

// Feeds kStream in pieces of chunk bytes (chunk must not be 0) and stops after the piece at which
// Feed returns false. The stream is 20 bytes long, so chunk 3 gives six full pieces and a last one
// of 2, which substr clips.
Fed FeedAll(Mode mode, std::uint64_t at, int packet, std::size_t chunk) {
  Fed f;
  f.shaper = Shaper(mode, at, packet);
  for (std::size_t i = 0; i < kStream.size() && f.open; i += chunk) {
    const std::string piece = kStream.substr(i, chunk);
    f.open = f.shaper.Feed(piece.data(), piece.size(), f.out);
  }
  return f;
}

TEST(Shaper, EachModeBreaksTheStreamExactlyWhereItIsAimed) {
  // With packet -1, at counts from the start of the stream; otherwise it counts from that packet's
  // header. So at 4 in packet 2 is byte 11 + 4 = 15, the 'h' of "hello", and flipping 0x68 gives
  // 0x97. Truncation halves by integer division: 3 becomes 1 and 5 becomes 2.
  struct {
    const char* name;
    Mode mode;
    std::uint64_t at;
    int packet;
    std::string want;
    // Only a cut ends the connection; a stall forwards nothing more but still expects true here.
    bool open;
    int hit;  // the packet the fault lands in, -1 for none
  } cases[] = {
      {"no fault", Mode::kNone, 0, -1, kStream, true, -1},
      {"cut after K bytes", Mode::kCut, 7, -1, kStream.substr(0, 7), false, 1},
      {"cut inside a header", Mode::kCut, 9, -1, kStream.substr(0, 9), false, 1},
      {"cut at a named packet", Mode::kCut, 0, 2, kStream.substr(0, 11), false, 2},
      {"cut before the first byte", Mode::kCut, 0, 0, "", false, 0},
      {"flip byte K", Mode::kFlip, 5, -1, kStream.substr(0, 5) + "\x9d" + kStream.substr(6), true,
       0},
      {"flip the first payload byte of a packet", Mode::kFlip, 4, 2,
       kStream.substr(0, 15) + "\x97" + kStream.substr(16), true, 2},
      {"truncate halves the length and drops the rest", Mode::kTruncate, 0, 0,
       "\x01\x00\x00\x00"s + "a" + kStream.substr(7), true, 0},
      {"truncate passes over an empty packet", Mode::kTruncate, 0, 1,
       kStream.substr(0, 11) + "\x02\x00\x00\x02"s + "he", true, 2},
      {"truncate from a byte offset takes the next packet", Mode::kTruncate, 1, -1,
       kStream.substr(0, 11) + "\x02\x00\x00\x02"s + "he", true, 2},
      {"stall after K bytes", Mode::kStall, 9, -1, kStream.substr(0, 9), true, 1},
      {"stall at a named packet", Mode::kStall, 0, 1, kStream.substr(0, 7), true, 1},
      {"bad sequence", Mode::kBadSequence, 0, 1,
       kStream.substr(0, 10) + "\x02" + kStream.substr(11), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output must not depend on how the bytes arrive. Pieces of 1 and 3 split the 4-byte
    // headers across calls to Feed, while the whole stream brings all three packets in one call.
    for (std::size_t chunk : {kStream.size(), std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const Fed f = FeedAll(c.mode, c.at, c.packet, chunk);
      EXPECT_EQ(f.out, c.want);
      EXPECT_EQ(f.open, c.open);
      // Each fault in the table is aimed inside the stream, so every mode but kNone has to fire.
      EXPECT_EQ(f.shaper.fired(), c.mode != Mode::kNone);
      EXPECT_EQ(f.shaper.trace().fired_packet, c.hit);
    }
  }
}

TEST(Shaper, RecordsEveryPacketAsThePeerSentIt) {
  // A flipped length byte must not throw the proxy's own framing off.
  const Fed f = FeedAll(Mode::kFlip, 0, -1, 2);
  const auto& packets = f.shaper.trace().packets;
  // An assertion that stops the test here, because the loop below indexes packets without a check.
  ASSERT_EQ(packets.size(), 3u);
  const std::uint64_t offsets[] = {0, 7, 11};
  const std::uint32_t lengths[] = {3, 0, 5};
  const int firsts[] = {'a', -1, 'h'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].offset, offsets[i]) << i;
    EXPECT_EQ(packets[i].length, lengths[i]) << i;
    EXPECT_EQ(packets[i].sequence, i) << i;
    EXPECT_EQ(packets[i].first, firsts[i]) << i;
  }
  EXPECT_EQ(f.shaper.trace().bytes, kStream.size());
}

}  // namespace
}  // namespace fault
