/*
 * Checks that an errno error reads as operation, path and the system's reason. Wrapping adds a
 * name in front, and is() still finds the wrapped code; EACCES never matches not-exist.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

namespace brisko {
namespace {

TEST(Error, WrapKeepsCodeReachable) {
  Error base = errnoError("open", "/x/brisko.yml", ENOENT);
  EXPECT_EQ(base.message(), "open /x/brisko.yml: no such file or directory");
  Error wrapped = Error::wrap("brisko.yml", base);
  EXPECT_EQ(wrapped.message(), "brisko.yml: open /x/brisko.yml: no such file or directory");
  EXPECT_TRUE(wrapped.is(kErrNotExist));
  EXPECT_FALSE(Error::wrap("x", errnoError("open", "/y", EACCES)).is(kErrNotExist));
}

}  // namespace
}  // namespace brisko
