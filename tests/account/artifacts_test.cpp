/*
 * Tests artifact uploads against a fake HTTP API. A file whose digest was taken but which is gone
 * before the upload fails when it is opened a second time, and no request is sent. Project ID,
 * name and version become percent-escaped path segments, and project IDs that are empty, "." or
 * ".." are refused.
 */
#include "account/artifacts.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::account {
namespace {

using testkit::FakeHttpServer;
using testkit::TempDir;

TEST(ArtifactUpload, FileRemovedAfterItsDigestFailsAtTheSecondOpen) {
  FakeHttpServer api;
  TempDir dir;
  std::string path = dir.write("dist.zip", "bytes");
  auto digest = computeSHA256(path);
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(digest->size, 5);
  ASSERT_EQ(std::remove(path.c_str()), 0);

  artifactPutOpts opts{.Path = path, .Name = "web", .ProjectID = "p", .APIURL = api.url(), .Token = "t"};
  auto url = uploadArtifact(opts, digest->hex);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "open " + path + ": no such file or directory");
  EXPECT_EQ(api.requestCount(), 0u);
}

TEST(ArtifactUpload, PathSegmentsThatWouldMoveTheAddressAreRefused) {
  for (const char* bad : {"", ".", ".."}) {
    artifactPutOpts opts{.Name = "web", .ProjectID = bad};
    auto p = artifactPath(opts);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().message(), std::string("invalid --project-id \"") + bad + "\": must not be empty, \".\" or \"..\"");
  }
  // Only the project ID is checked for dot segments, so "..a" passes as a name. The slashes in the
  // version are escaped as %2F and the space in "p q" as %20, so each value stays inside one
  // segment.
  artifactPutOpts opts{.Name = "..a", .Version = "v1/../../x", .ProjectID = "p q"};
  EXPECT_EQ(artifactPath(opts).value_or(""), "/api/artifacts/projects/p%20q/..a/v1%2F..%2F..%2Fx");
}

}  // namespace
}  // namespace brisko::account
