// Error values: the kind and the server's code travel with the text through every context
// that is put in front, and a layer that classes a failure anew keeps the text.
#include "base/result.hpp"

#include <gtest/gtest.h>

namespace {

using base::Error;
using base::ErrorKind;

TEST(Error, KindAndCodeTravelThroughWrap) {
  const Error server = Error::Server(1146, "Error 1146 (42S02): Table 'a.b' doesn't exist");
  const Error wrapped = server.Wrap("failed to get table list").Wrap("outer");
  EXPECT_EQ(wrapped.message(),
            "outer: failed to get table list: Error 1146 (42S02): Table 'a.b' doesn't exist");
  EXPECT_TRUE(wrapped.IsServer());
  EXPECT_EQ(wrapped.code(), 1146);
  EXPECT_FALSE(wrapped.IsBrokenConnection());

  const Error bad("driver: bad connection", ErrorKind::kBadConnection);
  const auto failed = base::Wrap("failed to connect with dsn", bad);
  EXPECT_EQ(failed.error().message(), "failed to connect with dsn: driver: bad connection");
  EXPECT_TRUE(failed.error().IsBadConnection());
  EXPECT_FALSE(failed.error().IsBrokenConnection());  // nothing reached the server
}

TEST(Error, ClassingAnewKeepsTheText) {
  const Error write("write: broken pipe");
  EXPECT_EQ(write.kind(), ErrorKind::kOther);
  const Error broken = write.As(ErrorKind::kBrokenConnection);
  EXPECT_EQ(broken.message(), "write: broken pipe");
  EXPECT_TRUE(broken.IsBrokenConnection());
  EXPECT_TRUE(Error("invalid connection", ErrorKind::kInvalidConnection).IsBrokenConnection());
  const Error no_longer_server = Error::Server(1290, "read-only").As(ErrorKind::kBadConnection);
  EXPECT_EQ(no_longer_server.code(), 0);
  EXPECT_FALSE(no_longer_server.IsServer());
}

}  // namespace
