// A TCP proxy that delays every byte by a fixed time in each direction (no bandwidth limit),
// so that a server on this machine answers as a remote one would: a round trip costs twice
// the delay. It can also cut a connection while a pipelined batch of commands is in flight,
// for tests. Header-only: the latency benchmark and the tests both use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LatencyProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on a free loopback port and forwards to 127.0.0.1:target_port.
  LatencyProxy(int target_port, std::chrono::microseconds one_way)
      : target_port_(target_port), delay_(one_way) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept(); });
  }

  ~LatencyProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& link : links_) link->Stop();
    links_.clear();  // joins
  }

  int Port() const { return port_; }

  // Cuts the n-th accepted connection (from 1) once the client writes, in one go, a batch of at
  // least two commands after `skip` such batches: the batch reaches the server, none of its
  // answers reach the client, and both sides are closed.
  void CutPipelinedBatch(int connection, int skip) {
    cut_connection_ = connection;
    cut_skip_ = skip;
  }
  bool Cut() const { return cut_done_; }
  // Writes of the clients that held two or more commands: pipelined batches.
  int Batches() const { return batches_; }
  int Accepted() const { return accepted_; }
  // Round trips of every connection so far: the answers the client got to something it had
  // written (the greeting counts as the answer to the connect). Answers that come in several
  // pieces count once, until the client writes again.
  int RoundTrips() const { return round_trips_; }
  // The same for each connection, in the order they were accepted.
  std::vector<int> RoundTripsByConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<int> out;
    for (const auto& link : links_) out.push_back(link->RoundTrips());
    return out;
  }
  // Pipelined batches of each connection, in the order they were accepted.
  std::vector<int> BatchesByConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<int> out;
    for (const auto& link : links_) out.push_back(link->Batches());
    return out;
  }

 private:
  // One direction of one connection: a reader that stamps each chunk with its due time and
  // a writer that delivers it then.
  struct Pump {
    struct Chunk {
      Clock::time_point due;
      std::string bytes;
      bool end = false;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Chunk> queue;
  };

  class Link {
   public:
    Link(LatencyProxy& proxy, int client, int server, int number)
        : proxy_(proxy), client_(client), server_(server), number_(number) {
      threads_[0] = std::thread([this] { read(client_, up_, true); });
      threads_[1] = std::thread([this] { write(server_, up_); });
      threads_[2] = std::thread([this] { read(server_, down_, false); });
      threads_[3] = std::thread([this] { write(client_, down_); });
    }
    ~Link() {
      Stop();
      for (auto& t : threads_) t.join();
      ::close(client_);
      ::close(server_);
    }
    int RoundTrips() const { return round_trips_; }
    int Batches() const { return written_batches_; }
    void Stop() {
      stopped_ = true;
      ::shutdown(client_, SHUT_RDWR);
      ::shutdown(server_, SHUT_RDWR);
      for (Pump* p : {&up_, &down_}) {
        std::lock_guard<std::mutex> lock(p->mu);
        p->cv.notify_all();
      }
    }

   private:
    void read(int from, Pump& pump, bool from_client) {
      char buf[65536];
      while (!stopped_) {
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        Pump::Chunk chunk{Clock::now() + proxy_.delay_, {}, n <= 0};
        if (n > 0) chunk.bytes.assign(buf, std::size_t(n));
        const bool cut = from_client && n > 0 && countBatch(chunk.bytes);
        if (from_client && n > 0) asked_ = true;
        {
          std::lock_guard<std::mutex> lock(pump.mu);
          pump.queue.push_back(std::move(chunk));
          pump.cv.notify_all();
        }
        if (cut) {
          cutting_ = true;  // the batch goes to the server; nothing comes back
          return;
        }
        if (n <= 0) return;
      }
    }

    void write(int to, Pump& pump) {
      while (true) {
        Pump::Chunk chunk;
        {
          std::unique_lock<std::mutex> lock(pump.mu);
          pump.cv.wait(lock, [&] { return stopped_ || !pump.queue.empty(); });
          if (pump.queue.empty()) return;
          chunk = std::move(pump.queue.front());
          pump.queue.pop_front();
        }
        std::this_thread::sleep_until(chunk.due);
        if (stopped_) return;
        if (chunk.end) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        if (cutting_ && to == client_) continue;  // answers to a cut batch are lost
        if (to == client_ && asked_.exchange(false)) ++proxy_.round_trips_, ++round_trips_;
        std::string_view rest = chunk.bytes;
        while (!rest.empty()) {
          const ssize_t n = ::send(to, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) return;
          rest.remove_prefix(std::size_t(n));
        }
        if (cutting_ && to == server_) {
          // Let the server start on the batch, then hang up on both sides.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          proxy_.cut_done_ = true;
          ::shutdown(client_, SHUT_RDWR);
          ::shutdown(server_, SHUT_RDWR);
          return;
        }
      }
    }

    // Follows the client's packet framing; true when this chunk is the batch to cut.
    bool countBatch(const std::string& bytes) {
      int commands = 0;
      for (unsigned char c : bytes) {
        if (header_at_ < 4) {
          header_[header_at_++] = c;
          if (header_at_ == 4) {
            remaining_ = std::size_t(header_[0]) | std::size_t(header_[1]) << 8 |
                         std::size_t(header_[2]) << 16;
            if (header_[3] == 0) ++commands;
            if (remaining_ == 0) header_at_ = 0;
          }
          continue;
        }
        if (--remaining_ == 0) header_at_ = 0;
      }
      if (commands >= 2) ++proxy_.batches_, ++written_batches_;
      if (commands < 2 || number_ != proxy_.cut_connection_) return false;
      return batches_++ >= proxy_.cut_skip_;
    }

    LatencyProxy& proxy_;
    int client_, server_, number_;
    Pump up_, down_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> cutting_{false};
    std::atomic<bool> asked_{true};  // the client wrote (or connected) since its last answer
    std::atomic<int> round_trips_{0};
    std::atomic<int> written_batches_{0};
    unsigned char header_[4] = {};
    int header_at_ = 0;
    std::size_t remaining_ = 0;
    int batches_ = 0;
    std::thread threads_[4];
  };

  void accept() {
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(std::uint16_t(target_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(mu_);
      links_.push_back(std::make_unique<Link>(*this, client, server, ++accepted_));
    }
  }

  int target_port_;
  std::chrono::microseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::unique_ptr<Link>> links_;
  std::atomic<int> accepted_{0};
  std::atomic<int> cut_connection_{0};
  std::atomic<int> cut_skip_{0};
  std::atomic<bool> cut_done_{false};
  std::atomic<int> batches_{0};
  std::atomic<int> round_trips_{0};
};

}  // namespace bench
