#include <gtest/gtest.h>

#include "base/mask.h"

namespace brisko::mask {
namespace {

TEST(Mask, ReplacesRegisteredValuesLongestFirst) {
  reset();
  add("abc");  // too short to mask
  add("s3cret");
  add("s3cret-token");
  EXPECT_EQ(apply("a s3cret-token and s3cret and abc"), "a *** and *** and abc");
  reset();
  EXPECT_EQ(apply("s3cret"), "s3cret");
}

TEST(Mask, StreamMaskerCatchesValuesSplitAcrossPieces) {
  reset();
  add("hunter22");
  std::string out;
  StreamMasker m([&](std::string_view s) { out += s; });
  for (std::string_view piece : {"pass=hun", "ter", "22 done, hunt", "ing\n"}) m.write(piece);
  m.flush();
  EXPECT_EQ(out, "pass=*** done, hunting\n");
  reset();
}

}  // namespace
}  // namespace brisko::mask
