// brisko artifact put and brisko publish-event against a loopback vendor API.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Expected banner text that opens standard output of a successful upload; outputs are compared
// against it exactly after ANSI codes are stripped.
const std::string kUploadHeader = headerText("Brisko Artifact Upload");
const std::string kEventHeader = headerText("Brisko Publish Event");

// The settings every call needs unless a test takes one away.
Env apiEnv(const FakeHttpServer& api) {
  // Base settings point the API URL at the loopback fake and supply a token and project ID; tests
  // append entries or pass names to unset when a case needs one gone.
  return {{"BRISKO_API_URL", api.url()}, {"BRISKO_API_TOKEN", "api-tok"}, {"BRISKO_PROJECT_ID", "proj"}};
}

// Defaults leave the directory empty, unset nothing and leave home unset, so each test names only
// what differs from a plain run.
RunResult briskoArtifact(std::vector<std::string> args, const Env& env, const std::string& dir = "",
                 const std::vector<std::string>& unset = {}, std::optional<std::string> home = std::nullopt) {
  return runBrisko({.args = std::move(args), .dir = dir, .env = env, .unset = unset, .home = std::move(home)});
}

// Runs the upload twice, once with the flags before the path and once with the path first and the
// version as a single-dash -version=1.2.0; both spellings must give the same request and the same
// output.
TEST(ArtifactPut, UploadsTheFileWithItsDigestWhereverTheFlagsStand) {
  FakeHttpServer api;
  api.respond("PUT", "/api/artifacts/*", 201, "ignored");
  TempDir work;
  std::string content;
  // Builds 20000 numbered lines, so the file is many kilobytes and its exact byte count has to
  // appear in the File line.
  for (int i = 0; i < 20000; i++) content += "chunk " + std::to_string(i) + "\n";
  work.write("dist.zip", content);
  // The digest is computed here from the same bytes, so the printed SHA-256 line and the
  // X-Artifact-SHA256 header are both checked against a value the tool did not produce.
  const std::string digest = crypto::sha256Hex(content);
  const std::string url = api.url() + "/api/artifacts/projects/proj/web/1.2.0";

  for (std::vector<std::string> args : {std::vector<std::string>{"artifact", "put", "--name", "web", "--version",
                                                                 "1.2.0", "dist.zip"},
                                        {"artifact", "put", "dist.zip", "--name", "web", "-version=1.2.0"}}) {
    // Clearing between iterations makes requestCount and requests()[0] refer to this spelling's
    // run only.
    api.clearRequests();
    RunResult r = briskoArtifact(args, apiEnv(api), work.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The Target line shows only the path, while the last two lines give the absolute URL and a
    // sha256=<hex> line after the success mark.
    EXPECT_EQ(stripAnsi(r.out), kUploadHeader + "  i File:     dist.zip (" +
                                    std::to_string(content.size()) + " bytes)\n" + "  i SHA-256:  " + digest +
                                    "\n" + "  i Target:   /api/artifacts/projects/proj/web/1.2.0\n" +
                                    "  ✓ Upload complete\n" + url + "\nsha256=" + digest + "\n");
    // Exactly one request, so there is no retry and no extra preliminary call.
    ASSERT_EQ(api.requestCount(), 1u);
    RecordedRequest got = api.requests()[0];
    EXPECT_EQ(got.method, "PUT");
    EXPECT_EQ(got.path, "/api/artifacts/projects/proj/web/1.2.0");
    EXPECT_EQ(got.header("Authorization"), "Bearer api-tok");
    EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.header("X-Artifact-SHA256"), digest);
    EXPECT_EQ(got.header("X-Artifact-Name"), "dist.zip");
    EXPECT_EQ(got.header("Transfer-Encoding"), "chunked");  // streamed, no length declared
    EXPECT_FALSE(got.hasHeader("Content-Length"));
    // EXPECT_TRUE reports only the failed expression, so a mismatch does not print both large
    // bodies.
    EXPECT_TRUE(got.body == content);
  }
}

// No route is registered and the final count must be zero, so every argument error has to be
// caught before any network call.
TEST(ArtifactPut, ArgumentErrorsSendNothing) {
  FakeHttpServer api;
  TempDir work;
  work.write("a.zip", "a");
  work.write("b.zip", "b");
  // Writing nested/c.zip creates the directory "nested", which the last case passes as the path.
  work.write("nested/c.zip", "c");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An unknown flag is reported with a single dash whatever spelling was typed. A missing file
  // fails at "open" but a directory fails at "read", so opening a directory gets past the first
  // check.
  const Case cases[] = {
      {{"artifact"}, "brisko artifact <put|get>"},
      {{"artifact", "get", "x"}, "brisko artifact: unknown subcmd \"get\" (try: put)"},
      {{"artifact", "put", "a.zip", "b.zip", "--name", "web"},
       "usage: brisko artifact put <path> --name <n> [--version <v>]"},
      {{"artifact", "put", "--name", "web"}, "usage: brisko artifact put <path> --name <n> [--version <v>]"},
      {{"artifact", "put", "a.zip", "--name"}, "flag needs an argument: -name"},
      {{"artifact", "put", "a.zip", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"artifact", "put", "a.zip", "--name", ".."}, "invalid --name \"..\": must not be empty, \".\" or \"..\""},
      {{"artifact", "put", "a.zip", "--name", "web", "--version", "."},
       "invalid --version \".\": must not be empty, \".\" or \"..\""},
      {{"artifact", "put", "a.zip", "--name", "web", "--version", ""},
       "invalid --version \"\": must not be empty, \".\" or \"..\""},
      {{"artifact", "put", "missing.zip", "--name", "web"}, "open missing.zip: no such file or directory"},
      {{"artifact", "put", "nested", "--name", "web"}, "read nested: is a directory"},
  };
  for (const auto& c : cases) {
    // The last argument labels the trace but is not unique ("web" recurs), so the error text in
    // the failed assertion is what tells those cases apart.
    SCOPED_TRACE(c.args.back());
    RunResult r = briskoArtifact(c.args, apiEnv(api), work.path());
    EXPECT_EQ(r.exitCode, 1);
    // Only the error tail is checked, the ✗ line with its trailing newline.
    EXPECT_EQ(errorTail(r), "  ✗ " + c.error + "\n");
  }
  EXPECT_EQ(api.requestCount(), 0u);
}

// Each case removes one more setting, and the error names the first one missing: a missing name
// wins even with project and token also gone, then the project, then the token. The last two cases
// show the token check is the same whether the project comes from the flag or the environment.
TEST(ArtifactPut, SettingsAreCheckedNameProjectTokenInThatOrder) {
  FakeHttpServer api;
  TempDir work;
  work.write("a.zip", "a");
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> unset;
    std::string error;
  };
  const Case cases[] = {
      {{}, {"BRISKO_PROJECT_ID", "BRISKO_API_TOKEN"}, "--name is required"},
      {{"--name", "web"}, {"BRISKO_PROJECT_ID", "BRISKO_API_TOKEN"},
       "--project-id is required (or set BRISKO_PROJECT_ID)"},
      {{"--name", "web", "--project-id", "p"}, {"BRISKO_API_TOKEN"}, "BRISKO_API_TOKEN not set — run `brisko login` first"},
      {{"--name", "web"}, {"BRISKO_API_TOKEN"}, "BRISKO_API_TOKEN not set — run `brisko login` first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Both commands share this order and these messages; publish-event takes no path, so only the
    // case's flags follow it.
    for (std::string command : {"artifact", "publish-event"}) {
      std::vector<std::string> args = command == "artifact" ? std::vector<std::string>{"artifact", "put", "a.zip"}
                                                            : std::vector<std::string>{"publish-event"};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      RunResult r = briskoArtifact(args, apiEnv(api), work.path(), c.unset);
      EXPECT_EQ(r.exitCode, 1);
      // The whole of standard output is compared, not just the tail, which proves no header or
      // Info line is printed before these errors.
      EXPECT_EQ(stripAnsi(r.out), "  ✗ " + c.error + "\n") << command;
    }
  }
  EXPECT_EQ(api.requestCount(), 0u);
}

// A slash, a space and a question mark are each percent-encoded inside their own segment, so "a/b"
// stays one segment and "?x=1" starts no query; "=" is left as is.
TEST(ArtifactPut, AddressIsBuiltFromEncodedSegments) {
  FakeHttpServer api;
  api.respond("PUT", "/api/artifacts/*", 200, "");
  TempDir work;
  work.write("out/app.tar.gz", "data");
  Env env = apiEnv(api);
  env.emplace_back("BRISKO_API_URL", api.url() + "//");  // trailing slashes are dropped
  RunResult r = briskoArtifact({"artifact", "put", "out/app.tar.gz", "--name", "a/b", "--version", "1.0?x=1",
                        "--project-id", "team one"},
                       env, work.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(api.requestCount(), 1u);
  RecordedRequest got = api.requests()[0];
  EXPECT_EQ(got.path, "/api/artifacts/projects/team%20one/a%2Fb/1.0%3Fx=1");
  EXPECT_EQ(got.query, "");
  // The name header carries only the file's base name, without the out/ directory.
  EXPECT_EQ(got.header("X-Artifact-Name"), "app.tar.gz");
  EXPECT_NE(stripAnsi(r.out).find("  i Target:   /api/artifacts/projects/team%20one/a%2Fb/1.0%3Fx=1\n"),
            std::string::npos);
}

// The body "two words\n" is shown after "HTTP 404: " with its trailing newline trimmed.
TEST(ArtifactPut, ErrorAnswerShowsStatusAndTrimmedBody) {
  FakeHttpServer api;
  api.respond("PUT", "/api/artifacts/*", 404, "two words\n", "text/plain");
  TempDir work;
  work.write("a.zip", "a");
  RunResult r = briskoArtifact({"artifact", "put", "a.zip", "--name", "web"}, apiEnv(api), work.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ artifact upload: HTTP 404: two words\n");
}

// The fake never answers, and the stall timeout is shortened to 1s so the run ends quickly; the
// message repeats the duration as it was configured.
TEST(ArtifactPut, HangingApiEndsAfterTheStallTimeout) {
  FakeHttpServer api;
  api.hang("PUT", "/api/artifacts/*");
  TempDir work;
  work.write("a.zip", "a");
  Env env = apiEnv(api);
  env.emplace_back("BRISKO_ARTIFACT_STALL_TIMEOUT", "1s");
  RunResult r = briskoArtifact({"artifact", "put", "a.zip", "--name", "web"}, env, work.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ transfer stalled: no progress for 1s\n");
}

// Which token goes where: the login token only ever to the vendor API's own origin, and
// no request follows a redirect.
TEST(ArtifactPut, TokenReachesOnlyTheHostItBelongsTo) {
  // Two fakes on separate ports: "vendor" is the origin the login token belongs to, "other" is any
  // different origin.
  FakeHttpServer vendor, other;
  vendor.respond("PUT", "/api/artifacts/*", 200, "");
  other.respond("PUT", "/api/artifacts/*", 200, "");
  TempDir work;
  work.write("a.zip", "a");
  TempDir home;
  // The login token is kept only in the temporary home's config; BRISKO_API_TOKEN is absent from
  // every case except the last.
  home.write(".brisko/config.json", R"({"token": "login-secret"})");
  struct Case {
    std::string name;
    Env env;
    std::string wantOnVendor;  // Authorization received by each fake; "" = no request
    std::string wantOnOther;
    std::string error;  // "" when the upload succeeds
  };
  // A trailing slash on BRISKO_API_URL still matches the vendor origin. A different origin, even
  // the same host on another port, gets no login token: the run fails as if no token were set and
  // neither fake is contacted. An explicit BRISKO_API_TOKEN goes to whatever host is configured.
  const Case cases[] = {
      {"login token to the vendor API",
       {{"BRISKO_VENDOR_API_URL", vendor.url()}},
       "Bearer login-secret", "", ""},
      {"BRISKO_API_URL naming the vendor origin",
       {{"BRISKO_VENDOR_API_URL", vendor.url()}, {"BRISKO_API_URL", vendor.url() + "/"}},
       "Bearer login-secret", "", ""},
      {"never to another host",
       {{"BRISKO_VENDOR_API_URL", vendor.url()}, {"BRISKO_API_URL", other.url()}},
       "", "", "BRISKO_API_TOKEN not set — run `brisko login` first"},
      {"same host, other port",
       {{"BRISKO_VENDOR_API_URL", vendor.url()},
        {"BRISKO_API_URL", "http://127.0.0.1:" + std::to_string(other.port())}},
       "", "", "BRISKO_API_TOKEN not set — run `brisko login` first"},
      {"the explicit token to the host set for it",
       {{"BRISKO_VENDOR_API_URL", vendor.url()}, {"BRISKO_API_URL", other.url()}, {"BRISKO_API_TOKEN", "api-tok"}},
       "", "Bearer api-tok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vendor.clearRequests();
    other.clearRequests();
    Env env = c.env;
    env.emplace_back("BRISKO_PROJECT_ID", "proj");
    // When a case gives no BRISKO_API_URL, it is unset, so the vendor URL is the only address the
    // command can use.
    bool apiURLSet = std::any_of(env.begin(), env.end(), [](const auto& kv) { return kv.first == "BRISKO_API_URL"; });
    std::vector<std::string> unset;
    if (!apiURLSet) unset.push_back("BRISKO_API_URL");
    RunResult r = briskoArtifact({"artifact", "put", "a.zip", "--name", "web"}, env, work.path(), unset, home.path());
    EXPECT_EQ(r.exitCode, c.error.empty() ? 0 : 1) << r.out;
    if (!c.error.empty()) {
      EXPECT_EQ(stripAnsi(r.out), "  ✗ " + c.error + "\n");
    }
    // The secret must not be echoed on either stream, in failing cases too.
    EXPECT_EQ(r.out.find("login-secret"), std::string::npos);
    EXPECT_EQ(r.err.find("login-secret"), std::string::npos);
    // Returns the first request's Authorization, or "" when nothing arrived, matching the ""
    // convention in wantOnVendor and wantOnOther.
    auto auth = [](const FakeHttpServer& s) {
      return s.requestCount() == 0 ? std::string() : s.requests()[0].header("Authorization");
    };
    EXPECT_EQ(auth(vendor), c.wantOnVendor);
    EXPECT_EQ(auth(other), c.wantOnOther);
  }

  // A redirect is an answer, not a new address to send the file and token to.
  vendor.clearRequests();
  other.clearRequests();
  // The vendor answers the upload with a 307 pointing at the other fake. Without --version the
  // path ends in "latest", the default the help text lists.
  vendor.redirect("PUT", "/api/artifacts/projects/proj/moved/latest", 307,
                  other.url() + "/api/artifacts/projects/proj/moved/latest");
  RunResult r = briskoArtifact({"artifact", "put", "a.zip", "--name", "moved"},
                       {{"BRISKO_VENDOR_API_URL", vendor.url()}, {"BRISKO_PROJECT_ID", "proj"}}, work.path(),
                       {"BRISKO_API_URL"}, home.path());
  // The redirect is reported as an HTTP error with its empty body; the vendor got one request and
  // the other fake none.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ artifact upload: HTTP 307: \n");  // an empty body
  EXPECT_EQ(vendor.requestCount(), 1u);
  EXPECT_EQ(other.requestCount(), 0u);
}

// The reply has leading spaces and a trailing newline, and it is printed trimmed as the last
// output line.
TEST(PublishEvent, PostsTheEventWithItsPayload) {
  FakeHttpServer api;
  api.respond("POST", "/api/events/publish", 202, "  {\"id\":\"ev-1\"}\n");
  TempDir work;
  work.write("payload.json", R"({"version": "1.4.0", "tags": ["<b>", "a&b"]})");
  struct Case {
    std::vector<std::string> args;
    std::string body;
    std::string info;  // the Info lines
  };
  // Body keys come out sorted (name, payload, project_id, sha), and the payload is re-encoded:
  // nested keys sorted, 2.50 becomes 2.5, 1e3 becomes 1000. The default payload is {}. A
  // --project-id flag overrides the environment. In the last case "--sha x" after the stray
  // "ignored" adds no SHA line and no sha key, so flags after a positional argument are not read.
  const Case cases[] = {
      {{"--name", "x"}, R"({"name":"x","payload":{},"project_id":"proj"})",
       "  i Event:    x\n  i Project:  proj\n"},
      {{"-name=deploy.done", "--payload", "@payload.json", "--sha", "abc123", "--project-id", "other"},
       R"({"name":"deploy.done","payload":{"tags":["\u003cb\u003e","a\u0026b"],"version":"1.4.0"},)"
       R"("project_id":"other","sha":"abc123"})",
       "  i Event:    deploy.done\n  i Project:  other\n  i SHA:      abc123\n"},
      {{"--name", "n", "--payload", R"({"b":1,"a":2.50})"}, R"({"name":"n","payload":{"a":2.5,"b":1},"project_id":"proj"})",
       "  i Event:    n\n  i Project:  proj\n"},
      {{"--name", "n", "--payload", "[1e3, null, true]", "ignored", "--sha", "x"},
       R"({"name":"n","payload":[1000,null,true],"project_id":"proj"})", "  i Event:    n\n  i Project:  proj\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    api.clearRequests();
    std::vector<std::string> args{"publish-event"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = briskoArtifact(args, apiEnv(api), work.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stripAnsi(r.out), kEventHeader + c.info + "  ✓ Event published\n{\"id\":\"ev-1\"}\n");
    ASSERT_EQ(api.requestCount(), 1u);
    RecordedRequest got = api.requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Authorization"), "Bearer api-tok");
    // This body declares its length, unlike the streamed artifact upload.
    EXPECT_EQ(got.header("Content-Length"), std::to_string(c.body.size()));
  }
}

// Every POST gets a 500, and only the last case reaches the network, giving the final count of
// one.
TEST(PublishEvent, BadPayloadsAndAnswers) {
  FakeHttpServer api;
  api.respond("POST", "/api/events/publish", 500, "boom\n", "text/plain");
  TempDir work;
  // 100000 opening and then closing brackets nest far deeper than the parser accepts; the expected
  // error reports offset 10000.
  work.write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // The explicit length of 11 is needed because the literal contains NUL bytes, which the const
  // char* constructor would treat as the end of the string.
  work.write("binary.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool afterHeader;  // the header and Info lines came first
  };
  // A missing @file fails before the header is printed. A leading positional "x" leaves "--name y"
  // unread, so the name is missing. Payload validation happens only after the header and Info
  // lines, and an empty --payload is parsed as JSON rather than replaced by the {} default.
  const Case cases[] = {
      {{"--name", "n", "--payload", "@missing.json"}, "read payload missing.json: open missing.json: no such file or directory",
       false},
      {{"x", "--name", "y"}, "--name is required", false},
      {{"--name", "n", "--payload", "plain words"}, "--payload is not valid JSON: invalid character 'p' at offset 0",
       true},
      {{"--name", "n", "--payload", ""}, "--payload is not valid JSON: unexpected end of JSON input", true},
      {{"--name", "n", "--payload", "@deep.json"},
       "--payload is not valid JSON: invalid character '[' exceeded max depth at offset 10000", true},
      {{"--name", "n", "--payload", "@binary.bin"}, "--payload is not valid JSON: invalid character", true},
      {{"--name", "n"}, "publish-event: HTTP 500: boom", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args{"publish-event"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = briskoArtifact(args, apiEnv(api), work.path());
    EXPECT_EQ(r.exitCode, 1);
    std::string want = "  ✗ " + c.error;
    // The Info lines expected here are the ones for name "n" and the environment's project "proj".
    if (c.afterHeader) want = kEventHeader + "  i Event:    n\n  i Project:  proj\n" + want;
    std::string got = stripAnsi(r.out);
    // For binary input only the prefix up to "invalid character" is compared; anything after it is
    // not checked.
    if (c.error.ends_with("invalid character")) {
      got = got.substr(0, want.size());  // where the parser stops inside a binary file is its own business
    } else {
      want += "\n";
    }
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(api.requestCount(), 1u);  // only the valid payload was sent
}

// No working directory is passed because no file is read; BRISKO_PUBLISH_TIMEOUT bounds the whole
// request, and the message repeats the configured value.
TEST(PublishEvent, HangingApiEndsAfterTheTimeout) {
  FakeHttpServer api;
  api.hang("POST", "/api/events/publish");
  Env env = apiEnv(api);
  env.emplace_back("BRISKO_PUBLISH_TIMEOUT", "500ms");
  RunResult r = briskoArtifact({"publish-event", "--name", "n"}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(errorTail(r), "  ✗ request timed out after 500ms\n");
}

// "-h" and "-help" are the flag parser's: its list on standard error, and a failure.
TEST(ArtifactAndEvent, HelpGoesToStandardErrorAndFails) {
  struct Case {
    std::vector<std::string> args;
    std::string list;
  };
  const Case cases[] = {
      {{"artifact", "put", "-h"},
       "Usage of artifact put:\n"
       "  -name string\n"
       "    \tlogical artifact name (e.g. web-dist)\n"
       "  -project-id string\n"
       "    \tproject ID (defaults to $BRISKO_PROJECT_ID)\n"
       "  -version string\n"
       "    \tversion tag (default \"latest\")\n"},
      {{"publish-event", "-help"},
       "Usage of publish-event:\n"
       "  -name string\n"
       "    \tevent name (e.g. api.release)\n"
       "  -payload string\n"
       "    \tJSON payload (literal or @file) (default \"{}\")\n"
       "  -project-id string\n"
       "    \tproducer project ID (defaults to $BRISKO_PROJECT_ID)\n"
       "  -sha string\n"
       "    \tproducing commit SHA\n"},
  };
  for (const auto& c : cases) {
    // An empty environment is enough because help is handled by the flag parser before any setting
    // is checked. Standard output gets only the failure line, while standard error gets the flag
    // list, sorted, with single dashes and defaults.
    RunResult r = briskoArtifact(c.args, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), "  ✗ flag: help requested\n");
    EXPECT_EQ(r.err, c.list);
  }
}

}  // namespace
}  // namespace brisko::testkit
