// The latency proxy on its own, for trying the tool by hand over a slow link:
//   latency_proxy TARGET_PORT ROUND_TRIP_MS
// prints the port it listens on (loopback) and forwards to 127.0.0.1:TARGET_PORT until stopped.
#include "bench/latency_proxy.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: latency_proxy TARGET_PORT ROUND_TRIP_MS\n");
    return 2;
  }
  const double rtt_ms = std::atof(argv[2]);
  bench::LatencyProxy proxy(std::atoi(argv[1]), std::chrono::microseconds(long(rtt_ms * 500)));
  std::printf("%d\n", proxy.Port());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
