// The client's memory against a server that sends without end: the reply is refused with a
// clear error once it passes the budget, and the peak memory of the process stays bounded.
// The client runs in a child process, so that its peak resident size is its own and not the
// test binary's high-water mark (in this process under the address sanitizer, which measures
// nothing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "database/conn.hpp"
#include "database/dsn.hpp"
#include "database/session.hpp"
#include "fake_server.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::FakeConn;
using testing::FakeServer;

constexpr long kPeakLimitKiB = 128 * 1024;

// Under the address sanitizer freed memory sits in quarantine and every block has red zones,
// so the resident size says nothing about the client's own use; the refusal is still checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// Sends bytes until the client stops reading (or after 2 GiB, so the loop ends by itself).
void Flood(FakeConn& c, const std::function<std::string()>& next) {
  std::size_t sent = 0;
  while (sent < (std::size_t(2) << 30)) {
    const std::string bytes = next();
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::send(c.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(std::size_t(n));
    }
    sent += bytes.size();
  }
}

std::string Header(std::size_t length, std::uint8_t seq) {
  std::string h;
  PutFixed(h, length, 3);
  h.push_back(char(seq));
  return h;
}

// A result set of one text column, announced before the flood of rows.
void OpenResult(FakeConn& c) {
  c.Send("\x01"s);
  c.Send(
      "\x03"
      "def\0\0\0\x01v\x01v\x0C\x2D\x00\x00\x01\x00\x00\xFD\x00\x00\x27\x00\x00"s);
  c.Eof();
}

// One text row holding a value of n bytes, framed from the connection's next sequence id.
std::string RowFrames(FakeConn& c, std::size_t n) {
  std::string payload;
  PutLenEncString(payload, std::string(n, 'v'));
  return FramePayload(payload, &c.seq);
}

struct Flooding {
  const char* name;
  std::function<void(FakeConn&)> reply;  // to "SELECT VERSION()"
};

TEST(FakeServerMemory, EndlessRepliesAreRefusedWithinTheBudget) {
  const Flooding cases[] = {
      {"continuation frames without end",
       [](FakeConn& c) {
         std::string frame = Header(0xFFFFFF, 0) + std::string(0xFFFFFF, 'x');
         Flood(c, [&] {
           frame[3] = char(c.seq++);
           return frame;
         });
       }},
      {"small rows without end",
       [](FakeConn& c) {
         OpenResult(c);
         Flood(c, [&] { return RowFrames(c, 1000); });
       }},
      {"further results without end",
       [](FakeConn& c) {
         const std::string more = "\x00\x00\x00\x0A\x00\x00\x00"s;  // OK, more results exist
         Flood(c, [&] { return FramePayload(more, &c.seq); });
       }},
      {"rows of 20 MiB each",
       [](FakeConn& c) {
         OpenResult(c);
         Flood(c, [&] { return RowFrames(c, std::size_t(20) << 20); });
       }},
  };
  for (const Flooding& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer server([&](FakeConn& c) {
      c.Greet();
      c.Receive();
      c.Ok();
      c.Command();
      k.reply(c);
      c.Drain();
    });
    // "" when the client refuses the reply as it should.
    const auto refusal = [&]() -> std::string {
      auto db = ConnectDSN(server.Dsn());
      const std::string want = "failed to connect with dsn: result set larger than 67108864 bytes";
      if (!db && db.error().message() == want && db.error().IsTooLarge()) return "";
      return std::string("got: ") + (db ? "a session" : db.error().message());
    };
    // Without a measurement the client runs here: a child forked beside the server's thread
    // can inherit the sanitizer allocator's lock held by that thread, and hang on it.
    if (!kMeasuresMemory) {
      EXPECT_EQ(refusal(), "") << "the client did not refuse the reply as expected";
      continue;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string got = refusal();
      if (got.empty()) ::_exit(0);
      std::fprintf(stderr, "%s\n", got.c_str());
      ::_exit(1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the client did not refuse the reply as expected";
    EXPECT_LT(usage.ru_maxrss, kPeakLimitKiB) << "peak resident KiB of the client";
    std::printf("[ peak     ] %s: %ld KiB\n", k.name, usage.ru_maxrss);
  }
}

TEST(FakeServerMemory, TheBudgetFollowsOnlyARaisedMaxAllowedPacket) {
  const struct {
    std::int64_t max_allowed_packet;
    std::size_t budget;
  } cases[] = {
      {64 << 20, kDefaultReplyBudget},
      {0, kDefaultReplyBudget},  // the server's value is not the user's choice
      {1024, kDefaultReplyBudget},
      {std::int64_t(256) << 20, std::size_t(256) << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_allowed_packet);
    ClientConfig config;
    config.MaxAllowedPacket = c.max_allowed_packet;
    EXPECT_EQ(ReplyBudget(config), c.budget);
  }
  EXPECT_EQ(kDefaultReplyBudget, std::size_t(64) << 20);
}

}  // namespace
}  // namespace database
