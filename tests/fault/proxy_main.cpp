// The fault proxy as a command, to replay one case of the fault sweep by hand:
//
//   vx_fault_proxy UPSTREAM_PORT [MODE DIRECTION PACKET OFFSET CONNECTION]
//
// MODE is cut, flip, truncate, bad-sequence or stall; DIRECTION is to-client or to-server; the
// fault hits packet PACKET (0-based) of that direction at OFFSET bytes from its header, on the
// CONNECTION-th connection (0-based). Without a fault it only records. It prints the port it
// listens on, serves until its standard input ends, then prints every packet it saw.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault_proxy.hpp"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vx_fault_proxy UPSTREAM_PORT [cut|flip|truncate|bad-sequence|stall "
               "to-client|to-server PACKET OFFSET CONNECTION]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 7) return Usage();
  fault::Fault f;
  if (argc == 7) {
    const std::string mode = argv[2], dir = argv[3];
    if (mode == "cut") {
      f.mode = fault::Mode::kCut;
    } else if (mode == "flip") {
      f.mode = fault::Mode::kFlip;
    } else if (mode == "truncate") {
      f.mode = fault::Mode::kTruncate;
    } else if (mode == "bad-sequence") {
      f.mode = fault::Mode::kBadSequence;
    } else if (mode == "stall") {
      f.mode = fault::Mode::kStall;
    } else {
      return Usage();
    }
    if (dir != "to-client" && dir != "to-server") return Usage();
    f.direction = dir == "to-client" ? fault::Direction::kToClient : fault::Direction::kToServer;
    f.packet = std::atoi(argv[4]);
    f.at = std::strtoull(argv[5], nullptr, 10);
    f.connection = std::atoi(argv[6]);
  }
  fault::FaultProxy proxy(std::uint16_t(std::atoi(argv[1])), f);
  std::printf("%u\n", unsigned(proxy.port()));
  std::fflush(stdout);
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  const auto traces = proxy.Traces();
  std::printf("fault %s: %s\n", fault::Describe(f).c_str(), proxy.Fired() ? "fired" : "not fired");
  for (std::size_t c = 0; c < traces.size(); ++c) {
    for (auto d : {fault::Direction::kToClient, fault::Direction::kToServer}) {
      const auto& s = traces[c].Stream(d);
      std::printf("connection %zu %s: %llu bytes\n", c, fault::DirectionName(d).c_str(),
                  static_cast<unsigned long long>(s.bytes));
      if (s.fired_packet >= 0) std::printf("  the fault hit packet %d\n", s.fired_packet);
      for (std::size_t p = 0; p < s.packets.size(); ++p) {
        const auto& m = s.packets[p];
        std::printf("  packet %zu at %llu: length %u seq %u first %d\n", p,
                    static_cast<unsigned long long>(m.offset), m.length, unsigned(m.sequence),
                    m.first);
      }
    }
  }
  return 0;
}
