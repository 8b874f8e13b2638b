// Reading incoming webhooks: signatures and authentication, and payload-to-event tables of
// the four providers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/http.h"
#include "platform/payload.h"
#include "platform/platform.h"

namespace brisko::platform {
namespace {

// Every webhook in these tests is a POST to the root path with its body given up front; only the
// headers and the body vary from row to row.
Request req(Headers headers, std::string body) { return Request::withBody("POST", "/", std::move(headers), body); }

// Builds a header value the way the GitHub and Bitbucket parsers check it: the lower-case hex
// HMAC-SHA256 of the body under the secret, behind a literal seven-character "sha256=" prefix.
std::string hubSig(std::string_view secret, std::string_view body) {
  return "sha256=" + crypto::hmacSha256Hex(secret, body);
}

// Turns a result into one comparable string, so each table can hold accepted and refused outcomes
// in a single column; the "<accepted>" marker stands for success.
std::string errorOf(const Result<Event>& r) { return r ? std::string("<accepted>") : r.error().message(); }

// A ping payload that carries the repository, clone URL and sender fields; it serves both as the
// signed body below and as a parse case in the GitHub payload table.
const std::string kPing = R"({"zen":"x","repository":{"full_name":"acme/widget","clone_url":"https://h/acme/widget.git"},"sender":{"login":"octo"}})";

// Each row runs against both GitHub and Bitbucket, because the two share one signature scheme and
// must refuse the same inputs with the same text; only the header and event names differ.
TEST(Signatures, GitHubAndBitbucketTable) {
  const std::string body = kPing;
  const std::string good = hubSig("s3cret", body);
  std::string upper = good;
  // Upper-cases only the digest, starting after the seven-character "sha256=" prefix, so the row
  // tests case sensitivity of the digest comparison alone while the prefix stays valid.
  for (size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  struct Case {
    std::string name;
    std::string secret;
    std::string header;  // "" = no header at all
    std::string want;
  };
  // With an empty secret every row is accepted, whatever header is sent. With a secret, a missing
  // header and a wrong one give different messages, so unsigned deliveries can be told apart from
  // badly signed ones.
  const std::vector<Case> cases = {
      {"right signature", "s3cret", good, "<accepted>"},
      {"no secret, no header", "", "", "<accepted>"},
      {"no secret, wrong signature", "", hubSig("other", body), "<accepted>"},
      {"missing header", "s3cret", "", "missing webhook signature"},
      {"upper-case digest", "s3cret", upper, "invalid webhook signature"},
      {"no sha256= prefix", "s3cret", good.substr(7), "invalid webhook signature"},
      {"other key", "s3cret", hubSig("other", body), "invalid webhook signature"},
      {"digest of another body", "s3cret", hubSig("s3cret", body + " "), "invalid webhook signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The event header makes the body parse as a ping for GitHub and as a push for Bitbucket once
    // the signature passes, so a signature failure is the only possible refusal.
    Headers gh{{"X-GitHub-Event", "ping"}};
    Headers bb{{"X-Event-Key", "repo:push"}};
    // An empty header field means no header is added at all, which is the case that yields
    // "missing" rather than "invalid".
    if (!c.header.empty()) {
      gh.emplace_back("x-hub-signature-256", c.header);  // any case
      // Bitbucket reads the header name without the -256 suffix; the check after the loop shows it
      // ignores GitHub's suffixed name entirely.
      bb.emplace_back("X-Hub-Signature", c.header);
    }
    EXPECT_EQ(errorOf(GitHub("tok", c.secret).ParseWebhook(req(gh, body))), c.want);
    EXPECT_EQ(errorOf(Bitbucket("u", "p", c.secret).ParseWebhook(req(bb, body))), c.want);
  }
  // GitHub's own header does not sign a Bitbucket delivery.
  EXPECT_EQ(errorOf(Bitbucket("u", "p", "s3cret").ParseWebhook(req({{"X-Hub-Signature-256", good}}, body))),
            "missing webhook signature");
}

// The CircleCI header is a comma-separated list of key=value pieces. A delivery passes when any v1
// piece equals the lower-case hex digest; blanks around pieces are ignored and other keys such as
// t or v0 are skipped.
TEST(Signatures, CircleCIPieces) {
  const std::string body = R"({"type":"workflow-completed"})";
  const std::string digest = crypto::hmacSha256Hex("k", body);
  std::string upper = digest;
  // Upper-cases the whole digest, since this header has no prefix, to show that the comparison is
  // case-sensitive here too.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string name;
    std::string secret;
    std::string header;
    std::string want;
  };
  // The second row passes on its second v1 piece after a wrong first one. A bare digest with no
  // "=" is refused, not read as a value, and an empty secret accepts even junk.
  const std::vector<Case> cases = {
      {"timestamp and v1 with blanks", "k", " t=1700000000 ,  v1=" + digest + " ", "<accepted>"},
      {"second v1 matches", "k", "v1=00,v1=" + digest, "<accepted>"},
      {"only other keys", "k", "t=1, v0=" + digest, "invalid circleci webhook signature"},
      {"piece without =", "k", digest, "invalid circleci webhook signature"},
      {"upper-case digest", "k", "v1=" + upper, "invalid circleci webhook signature"},
      {"missing", "k", "", "missing circleci webhook signature"},
      {"no secret", "", "v1=junk", "<accepted>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h;
    // As in the table above, an empty header field means the header is left out, which gives the
    // "missing" message.
    if (!c.header.empty()) h.emplace_back("CircleCI-Signature", c.header);
    EXPECT_EQ(errorOf(CircleCI(c.secret).ParseWebhook(req(h, body))), c.want);
  }
}

// Azure deliveries carry HTTP basic credentials instead of a body signature, so the check must run
// before the body is read; the reads counter shows that no refused request touched its body.
TEST(Signatures, AzureBasicAuthComesBeforeTheBody) {
  int reads = 0;
  // Builds a request with no body up front, only a ReadBody callback that counts its calls and
  // returns non-JSON, so a body read shows up both in the counter and as a JSON error.
  auto azureReq = [&](std::string auth) {
    Request r;
    r.Method = "POST";
    if (!auth.empty()) r.Headers.emplace_back("Authorization", auth);
    r.ReadBody = [&reads]() -> Result<std::string> {
      ++reads;
      return std::string("not json");
    };
    return r;
  };
  Azure az("org", "pat", "hook", "pw");
  // A wrong password and a wrong user name both give "invalid basic auth"; no Authorization header
  // and a non-Basic scheme both count as missing.
  EXPECT_EQ(errorOf(az.ParseWebhook(azureReq(http::basicAuth("hook", "wrong")))), "invalid basic auth");
  EXPECT_EQ(errorOf(az.ParseWebhook(azureReq(http::basicAuth("other", "pw")))), "invalid basic auth");
  EXPECT_EQ(errorOf(az.ParseWebhook(azureReq(""))), "missing basic auth");
  EXPECT_EQ(errorOf(az.ParseWebhook(azureReq("Bearer pw"))), "missing basic auth");
  EXPECT_EQ(reads, 0);
  // The right pair lets the body be read: its JSON error comes next.
  EXPECT_EQ(errorOf(az.ParseWebhook(azureReq(http::basicAuth("hook", "pw")))), "invalid character 'o' at offset 1");
  EXPECT_EQ(reads, 1);
  // Without a secret any hook is accepted, whatever it carries.
  EXPECT_EQ(errorOf(Azure("", "", "", "").ParseWebhook(req({{"Authorization", "junk"}}, "{}"))), "<accepted>");
}

// The header check refuses exactly what ParseWebhook would refuse for a missing
// signature (or any Azure credentials), with the same text, and never reads the body.
TEST(Signatures, HeaderChecksBeforeTheBody) {
  // One provider of each kind with a secret, plus a GitHub provider without one, so each row shows
  // how VerifyHeaders alone decides.
  const GitHub gh("tok", "s");
  const Bitbucket bb("u", "p", "s");
  const CircleCI cc("s");
  const Azure az("org", "pat", "hook", "s");
  const GitHub open("", "");
  struct Case {
    std::string name;
    // Rows hold references to the providers above, which outlive the loop; both checks are called
    // through the common Provider type.
    const Provider& provider;
    Headers headers;
    std::string want;  // of VerifyHeaders
  };
  // For signature providers VerifyHeaders only checks that the header is present, so a wrong
  // digest such as sha256=00 passes here and is judged later against the body. Azure credentials
  // need no body, so they are checked in full.
  const std::vector<Case> cases = {
      {"github unsigned", gh, {}, "missing webhook signature"},
      {"github signed", gh, {{"X-Hub-Signature-256", "sha256=00"}}, "<accepted>"},
      {"github with bitbucket's header", gh, {{"X-Hub-Signature", "sha256=00"}}, "missing webhook signature"},
      {"github without a secret", open, {}, "<accepted>"},
      {"bitbucket unsigned", bb, {}, "missing webhook signature"},
      {"bitbucket signed", bb, {{"X-Hub-Signature", "sha256=00"}}, "<accepted>"},
      {"circleci unsigned", cc, {}, "missing circleci webhook signature"},
      {"circleci signed", cc, {{"CircleCI-Signature", "v1=00"}}, "<accepted>"},
      {"azure without credentials", az, {}, "missing basic auth"},
      {"azure with wrong ones", az, {{"Authorization", http::basicAuth("hook", "x")}}, "invalid basic auth"},
      {"azure with the right ones", az, {{"Authorization", http::basicAuth("hook", "s")}}, "<accepted>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    Request r;
    r.Method = "POST";
    r.Headers = c.headers;
    r.ReadBody = [&reads]() -> Result<std::string> {
      ++reads;
      return std::string("{}");
    };
    auto st = c.provider.VerifyHeaders(r);
    EXPECT_EQ(st ? std::string("<accepted>") : st.error().message(), c.want);
    EXPECT_EQ(reads, 0);
    // When the headers are refused, ParseWebhook must return the same message, so a caller can
    // reject a request early without changing the answer it gives.
    if (!st) {
      EXPECT_EQ(errorOf(c.provider.ParseWebhook(r)), c.want);
    }
  }
}

// A failing ReadBody is reported with a "read body: " prefix by all four providers. Each provider
// has an empty secret, so no signature check runs before the failed read.
TEST(Bodies, UnreadableEmptyAndNonObjectBodies) {
  Request broken;
  broken.ReadBody = []() -> Result<std::string> { return fail("connection reset"); };
  EXPECT_EQ(errorOf(GitHub("", "").ParseWebhook(broken)), "read body: connection reset");
  EXPECT_EQ(errorOf(Bitbucket("", "", "").ParseWebhook(broken)), "read body: connection reset");
  EXPECT_EQ(errorOf(CircleCI("").ParseWebhook(broken)), "read body: connection reset");
  EXPECT_EQ(errorOf(Azure("", "", "", "").ParseWebhook(broken)), "read body: connection reset");

  // An empty body, a top-level array and a top-level null are each refused with their own message
  // instead of being read as an empty event.
  EXPECT_EQ(errorOf(GitHub("", "").ParseWebhook(req({}, ""))), "unexpected end of JSON input");
  EXPECT_EQ(errorOf(GitHub("", "").ParseWebhook(req({}, "[1]"))), "json: cannot read array as an object");
  EXPECT_EQ(errorOf(GitHub("", "").ParseWebhook(req({}, "null"))), "json: cannot read null as an object");
  // Nesting beyond the reader's limit is refused, not recursed into.
  EXPECT_NE(errorOf(GitHub("", "").ParseWebhook(req({}, std::string(200000, '[')))), "<accepted>");
}

// Calls parseEvent directly with the event name and payload, skipping headers and signatures, to
// pin how GitHub JSON maps to Event fields.
TEST(Payloads, GitHub) {
  struct Case {
    std::string name;
    std::string event;
    std::string payload;
    Event want;
  };
  // Event fields in order: provider, action, repo, branch, SHA, clone URL, PR number, sender.
  // Branch is the ref after refs/heads/, so a tag or the bare prefix leaves it empty while SHA
  // still comes from "after"; ping gives an empty action.
  const std::vector<Case> cases = {
      {"ping keeps the common fields", "ping", kPing,
       {"github", "", "acme/widget", "", "", "https://h/acme/widget.git", 0, "octo"}},
      {"push of a branch with a slash", "push", R"({"ref":"refs/heads/feature/x","after":"abc"})",
       {"github", "push", "", "feature/x", "abc", "", 0, ""}},
      {"push of a tag", "push", R"({"ref":"refs/tags/v1","after":"abc"})", {"github", "push", "", "", "abc", "", 0, ""}},
      {"bare refs/heads/", "push", R"({"ref":"refs/heads/","after":"abc"})", {"github", "push", "", "", "abc", "", 0, ""}},
      {"pull request", "pull_request",
       R"({"action":"closed","pull_request":{"number":7,"head":{"sha":"def","ref":"topic"}}})",
       {"github", "pull_request", "", "topic", "def", "", 7, ""}},
      {"pull request number with a fraction", "pull_request", R"({"pull_request":{"number":7.9}})",
       {"github", "pull_request", "", "", "", "", 7, ""}},
      {"pull request without its object", "pull_request", R"({"pull_request":"7"})",
       {"github", "pull_request", "", "", "", "", 0, ""}},
      {"head that is no object", "pull_request", R"({"pull_request":{"number":3,"head":"x"}})",
       {"github", "pull_request", "", "", "", "", 3, ""}},
      {"wrong types read as empty", "push", R"({"ref":5,"after":null,"repository":[],"sender":{"login":1}})",
       {"github", "push", "", "", "", "", 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = GitHub("", "").parseEvent(c.event, c.payload);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Provider, c.want.Provider);
    EXPECT_EQ(got->Action, c.want.Action);
    EXPECT_EQ(got->Repo, c.want.Repo);
    EXPECT_EQ(got->Branch, c.want.Branch);
    EXPECT_EQ(got->SHA, c.want.SHA);
    EXPECT_EQ(got->CloneURL, c.want.CloneURL);
    EXPECT_EQ(got->PRNumber, c.want.PRNumber);
    EXPECT_EQ(got->Sender, c.want.Sender);
  }
}

// Compares the same eight fields one by one, so a failure names the field that differs.
void expectEvent(const Event& got, const Event& want) {
  EXPECT_EQ(got.Provider, want.Provider);
  EXPECT_EQ(got.Action, want.Action);
  EXPECT_EQ(got.Repo, want.Repo);
  EXPECT_EQ(got.Branch, want.Branch);
  EXPECT_EQ(got.SHA, want.SHA);
  EXPECT_EQ(got.CloneURL, want.CloneURL);
  EXPECT_EQ(got.PRNumber, want.PRNumber);
  EXPECT_EQ(got.Sender, want.Sender);
}

// The event key header picks the action: repo:push gives push, and the pullrequest: keys shown
// give pull_request. Other keys keep the repository and actor but leave the action empty.
TEST(Payloads, Bitbucket) {
  struct Case {
    std::string name;
    std::string key;
    std::string payload;
    Event want;
  };
  const std::string common = R"("repository":{"full_name":"acme/widget"},"actor":{"display_name":"Ann"})";
  // A push takes branch and hash from the first change only; the second change, "x", is ignored.
  // An empty change list, or a first change whose "new" is null (a deleted branch), leaves both
  // fields empty.
  const std::vector<Case> cases = {
      {"push", "repo:push",
       "{" + common + R"(,"push":{"changes":[{"new":{"name":"main","target":{"hash":"aaa"}}},{"new":{"name":"x"}}]}})",
       {"bitbucket", "push", "acme/widget", "main", "aaa", "", 0, "Ann"}},
      {"push with no changes", "repo:push", "{" + common + R"(,"push":{"changes":[]}})",
       {"bitbucket", "push", "acme/widget", "", "", "", 0, "Ann"}},
      {"deleted branch (no new)", "repo:push", "{" + common + R"(,"push":{"changes":[{"new":null}]}})",
       {"bitbucket", "push", "acme/widget", "", "", "", 0, "Ann"}},
      {"pull request", "pullrequest:updated",
       R"({"pullrequest":{"id":12,"source":{"branch":{"name":"topic"},"commit":{"hash":"bbb"}}}})",
       {"bitbucket", "pull_request", "", "topic", "bbb", "", 12, ""}},
      {"pull request without source", "pullrequest:created", R"({"pullrequest":{"id":4}})",
       {"bitbucket", "pull_request", "", "", "", "", 4, ""}},
      {"other key", "repo:fork", "{" + common + "}", {"bitbucket", "", "acme/widget", "", "", "", 0, "Ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header name is written in lower case here, so the key lookup does not depend on case.
    auto got = Bitbucket("", "", "").ParseWebhook(req({{"x-event-key", c.key}}, c.payload));
    ASSERT_TRUE(got) << got.error().message();
    expectEvent(*got, c.want);
  }
}

TEST(Payloads, CircleCISlugsAndPayloads) {
  // stripVCSPrefix drops a leading gh/, bitbucket/ or circleci/ segment and keeps any later
  // segments. Other leading segments, such as gl/, stay, and a slug without a known prefix, or an
  // empty one, passes through unchanged.
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"gh/acme/widget", "acme/widget"},       {"bitbucket/acme/widget", "acme/widget"},
      {"acme/widget", "acme/widget"},          {"gh/acme/widget/extra", "acme/widget/extra"},
      {"gl/acme/widget", "gl/acme/widget"},    {"circleci/o/p", "o/p"},
      {"", ""},
  };
  for (const auto& [in, want] : slugs) EXPECT_EQ(stripVCSPrefix(in), want) << in;

  // With no secret no headers are needed. value_or returns an empty Event on failure, so the field
  // checks still run after EXPECT_TRUE has logged the refusal.
  auto parse = [](const std::string& body) {
    auto e = CircleCI("").ParseWebhook(req({}, body));
    EXPECT_TRUE(e);
    return e.value_or(Event{});
  };
  // A ping takes the repo from project.slug with its VCS prefix removed.
  expectEvent(parse(R"({"type":"ping","project":{"slug":"gh/acme/widget"}})"),
              {"circleci", "ping", "acme/widget", "", "", "", 0, ""});
  // A workflow event takes the repo from the organization name alone. Branch, revision and clone
  // URL come from pipeline.vcs, and the sender from the trigger actor's login.
  expectEvent(parse(R"({"type":"workflow-completed","organization":{"name":"acme"},"pipeline":{
      "vcs":{"revision":"ccc","branch":"main","origin_repository_url":"https://h/acme/w"},
      "trigger":{"actor":{"login":"ann"}}}})"),
              {"circleci", "workflow-completed", "acme", "main", "ccc", "https://h/acme/w", 0, "ann"});
}

// Azure builds the repo as project name, a slash, then the repository id. git.push maps to push
// and git.pullrequest.updated to pull_request; other event types stay verbatim as the action.
TEST(Payloads, Azure) {
  struct Case {
    std::string name;
    std::string payload;
    Event want;
  };
  const std::string repo = R"("repository":{"id":"r-1","project":{"name":"Proj"},"remoteUrl":"https://h/r"})";
  // A tag ref leaves the branch empty but keeps newObjectId as the SHA. An empty newObjectId falls
  // back to the first listed commit, "fff" rather than "ggg". Without a resource even git.push
  // stays verbatim.
  const std::vector<Case> cases = {
      {"push", R"({"eventType":"git.push","resource":{)" + repo +
                   R"(,"pushedBy":{"displayName":"Ann"},"refUpdates":[{"name":"refs/heads/main","newObjectId":"ddd"}]}})",
       {"azure", "push", "Proj/r-1", "main", "ddd", "https://h/r", 0, "Ann"}},
      {"push of a tag keeps its commit",
       R"({"eventType":"git.push","resource":{"refUpdates":[{"name":"refs/tags/v1","newObjectId":"eee"}]}})",
       {"azure", "push", "", "", "eee", "", 0, ""}},
      {"empty newObjectId takes the first commit",
       R"({"eventType":"git.push","resource":{"refUpdates":[{"name":"refs/heads/x","newObjectId":""}],"commits":[{"commitId":"fff"},{"commitId":"ggg"}]}})",
       {"azure", "push", "", "x", "fff", "", 0, ""}},
      {"pull request", R"({"eventType":"git.pullrequest.updated","resource":{)" + repo +
                           R"(,"createdBy":{"displayName":"Bo"},"pullRequestId":5,"sourceRefName":"refs/heads/topic","lastMergeSourceCommit":{"commitId":"hhh"}}})",
       {"azure", "pull_request", "Proj/r-1", "topic", "hhh", "https://h/r", 5, "Bo"}},
      {"build event", R"({"eventType":"build.complete","resource":{"id":3}})",
       {"azure", "build.complete", "", "", "", "", 0, ""}},
      {"no resource", R"({"eventType":"git.push"})", {"azure", "git.push", "", "", "", "", 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Azure("", "", "", "").ParseWebhook(req({}, c.payload));
    ASSERT_TRUE(got) << got.error().message();
    expectEvent(*got, c.want);
  }
  // splitAzureRepo refuses a value with no slash, an empty project or an empty repo. It splits at
  // the first slash, so "p/a/b" keeps "a/b" as its second part.
  EXPECT_FALSE(splitAzureRepo("noslash"));
  EXPECT_FALSE(splitAzureRepo("/id"));
  EXPECT_FALSE(splitAzureRepo("proj/"));
  EXPECT_EQ(splitAzureRepo("p/a/b")->second, "a/b");
}

// The rows accept 7, 12, 39, 40 and 64 hex digits in either case and refuse 3, 6 and 41 digits, a
// non-hex character and a leading dash; each refusal has one shared message.
TEST(EventChecks, RepositoryAndCommitBeforeUse) {
  const std::string sha1(40, 'a'), sha256(64, 'F');
  struct Case {
    std::string provider, repo, sha;
    bool ok;
  };
  // GitHub and Bitbucket need exactly owner/name made of letters, digits, dots, dashes and
  // underscores, with no "." or ".." segment. CircleCI takes any repo. Azure allows spaces but
  // refuses empty, "." and ".." segments, though "..Proj" is accepted.
  const std::vector<Case> cases = {
      {"github", "acme/widget.js", sha1, true},  {"bitbucket", "a-b/c_d", sha256, true},
      {"github", "acme/widget", "abc", false},   {"github", "acme/widget", sha1 + "0", false},
      {"github", "acme/widget", std::string(39, 'a') + "g", false},
      {"github", "acme", sha1, false},           {"github", "a/b/c", sha1, false},
      {"github", "../x", sha1, false},           {"github", "acme/..", sha1, false},
      {"github", "acme/wid get", sha1, false},   {"bitbucket", "acme/w%2e", sha1, false},
      {"github", "acme/", sha1, false},          {"circleci", "any thing/at all", sha1, true},
      {"azure", "Proj Name/r 1", sha1, true},    {"azure", "p/r", "--upload-pack=x", false},
      {"azure", "../r1", sha1, false},           {"azure", "Proj/..", sha1, false},
      {"azure", "./r1", sha1, false},            {"azure", "Proj/.", sha1, false},
      {"azure", "/r1", sha1, false},             {"azure", "Proj/", sha1, false},
      {"azure", "", sha1, false},                {"azure", "..Proj/r.1", sha1, true},
      // Abbreviated ids, resolved to the full one before the run.
      {"bitbucket", "acme/widget", sha1.substr(0, 12), true},
      {"github", "acme/widget", sha1.substr(0, 7), true},
      {"github", "acme/widget", std::string(39, 'A'), true},
      {"github", "acme/widget", sha1.substr(0, 6), false},
      {"github", "acme/widget", "-" + sha1.substr(0, 11), false},
  };
  for (const Case& c : cases) {
    // Designated initializers leave every other Event field at its default, so only repo and SHA
    // affect each check.
    Event e{.Provider = c.provider, .Repo = c.repo, .SHA = c.sha};
    auto r = CheckEvent(e);
    EXPECT_EQ(bool(r), c.ok) << c.provider << " " << c.repo << " " << c.sha;
    if (!r) {
      EXPECT_EQ(r.error().message(), "invalid repository or commit in payload");
    }
  }
  // An empty SHA and a SHA of 40 zeros both count as no commit.
  EXPECT_FALSE(HasCommit(Event{}));
  EXPECT_FALSE(HasCommit(Event{.SHA = std::string(40, '0')}));
  EXPECT_TRUE(HasCommit(Event{.SHA = sha1}));

  // Branches an abbreviated commit is fetched by: refspec and revision syntax stays out.
  for (std::string_view ok : {"main", "feature/x-1.2", "user_name/fix"}) EXPECT_TRUE(ValidBranchName(ok)) << ok;
  // Refused names include empty, a colon, a leading plus, "..", a space, "^", "*", "@{" and a
  // newline, so a branch name cannot be read as a refspec or revision expression.
  for (std::string_view bad : {"", "a:refs/heads/b", "+main", "a..b", "x y", "main^{}", "*", "m@{1}", "a\nb"}) {
    EXPECT_FALSE(ValidBranchName(bad)) << bad;
  }
}

}  // namespace
}  // namespace brisko::platform
