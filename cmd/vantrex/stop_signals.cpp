#include "cmd/vantrex/stop_signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "base/output.hpp"
#include "vantrex/run_journal.hpp"
#include "vantrex/shadow.hpp"

namespace cli {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Set as soon as the signal thread has taken a stop signal that may end the process.
std::atomic<bool> g_taken{false};

[[noreturn]] void waitForStops(sigset_t set) {
  for (;;) {
    int signo = 0;
    if (::sigwait(&set, &signo) != 0) continue;
    g_taken = true;
    const vantrex::Abandoned abandoned = vantrex::AbandonActiveRun();
    // A run that has already committed or been put back ends by itself, as it would have
    // without the signal, a moment later.
    if (abandoned.kind == vantrex::Abandoned::Kind::Finished) {
      g_taken = false;
      continue;
    }
    base::WriteLastToStderr(abandoned.note);
    // A -check run's shadow lies outside the working tree; it goes too.
    vantrex::DropShadowAtStop();
    // _exit: the other threads may be anywhere, and nothing else is to be flushed (every
    // line is written whole when it is made).
    ::_exit(128 + signo);
  }
}

bool stopPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&pending, signo) == 1) return true;
  }
  return false;
}

}  // namespace

void WaitIfStopping() {
  // The signal thread ends the process within moments of taking the signal; the bound only
  // keeps a lost wake-up from hanging the front end.
  for (int i = 0; i < 500 && (g_taken || stopPending()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void HandleStopSignals() {
  const sigset_t set = stopSignals();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread(waitForStops, set).detach();
}

}  // namespace cli
