// `brisko mcp` end to end: requests written to its standard input, answers read from its
// standard output, fake stack tools on PATH and a fake server for promotion.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "launch.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using Json = nlohmann::json;

// Builds one tools/call request line. The id and the arguments are spliced in raw, not quoted, so
// "1" gives a numeric id and callers can pass text that is not an object ("[1]") or not valid JSON
// at all to test how the server answers it.
std::string call(const std::string& id, const std::string& tool, const std::string& arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}";
}

// Turns text into a JSON string literal with its escapes, so paths and large payloads can be
// spliced into the raw argument text that call builds.
std::string jsonText(std::string_view text) { return json::quoteString(text); }

// One server process: its result and the answers it wrote.
struct Served {
  RunResult run;
  // Blank lines are dropped, so index i is the i-th answer, not the i-th request: requests that
  // get no answer shift every later index.
  std::vector<std::string> lines;  // standard output, one answer per line
};

// Fields left unset are passed through to runBrisko unchanged, so each test sets only what it
// needs.
struct ServeSpec {
  std::string dir;  // the server's working folder; empty: a fresh one
  Env env;
  // nullopt keeps runBrisko's own PATH; tests with fake tools set it.
  std::optional<std::string> path;
  std::optional<std::string> home;
};

// Starts `brisko mcp`, writes the lines (each ended by "\n") and closes its input.
Served serve(const std::vector<std::string>& requests, const ServeSpec& spec = {}) {
  // Every request, including an empty one, gets a newline, so "" and "\r" arrive as lines of their
  // own that the server must skip.
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  // The answers are filled in below, after the process has ended and its whole output is known.
  Served s{runBrisko({.args = {"mcp"},
                      .dir = spec.dir,
                      .env = spec.env,
                      .stdinData = input,
                      .path = spec.path,
                      .home = spec.home}),
           {}};
  // End of input must end the server with status zero, even when answers were errors.
  EXPECT_EQ(s.run.exitCode, 0) << s.run.err;
  // The last answer must be a complete line; empty output is allowed for sessions that answer
  // nothing.
  EXPECT_TRUE(s.run.out.empty() || s.run.out.back() == '\n') << s.run.out;
  // A trailing newline would leave an empty last piece; dropping empty pieces keeps only real
  // answers.
  for (auto line : splitLines(s.run.out)) {
    if (!line.empty()) s.lines.emplace_back(line);
  }
  return s;
}

// The single text block of a tools/call answer and whether it is a tool failure.
struct ToolAnswer {
  std::string text;
  // Defaults to false, matching an answer that leaves the key out.
  bool isError = false;
};

// Reads a tools/call answer. A line that does not parse, or a JSON-RPC error answer with no
// "result", records a non-fatal failure and gives empty text with isError false, so the test goes
// on to its next check.
ToolAnswer toolAnswer(const std::string& line) {
  auto doc = json::parse(line);
  EXPECT_TRUE(doc.has_value()) << line;
  if (!doc || !doc->contains("result")) {
    ADD_FAILURE() << "not a tool result: " << line;
    return {};
  }
  const auto& result = (*doc)["result"];
  // Exactly one content block of type "text" is expected, which is why the text is taken from
  // index 0 below.
  EXPECT_EQ(result["content"].size(), 1u) << line;
  EXPECT_EQ(result["content"][0]["type"], "text") << line;
  // The key may only appear with the value true: an answer carrying "isError":false fails here.
  if (result.contains("isError")) {
    EXPECT_EQ(result["isError"], true) << "isError is left out when false: " << line;
  }
  // value() gives false when the key is absent.
  return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
}

// The parsed JSON document of a successful tool answer.
Json toolJSON(const std::string& line) {
  // A tool failure fails the check, and the text must itself be JSON. When it is not, a null
  // document is returned, so the caller's later comparisons fail on their values rather than
  // stopping the test.
  ToolAnswer a = toolAnswer(line);
  EXPECT_FALSE(a.isError) << a.text;
  auto doc = json::parse(a.text);
  EXPECT_TRUE(doc.has_value()) << a.text;
  return doc ? *doc : Json();
}

// Runs `brisko version`, strips colour and surrounding space, and keeps the word after the last
// space: "brisko X" gives "X". With no space, rfind gives npos, npos + 1 wraps to 0, and the whole
// text is kept.
std::string briskoVersion() {
  RunResult v = runBrisko({.args = {"version"}});
  std::string out(trimSpace(stripAnsi(v.out)));
  return out.substr(out.rfind(' ') + 1);
}

// ---- protocol ----

TEST(McpProtocol, SessionOverPipes) {
  // 2 << 20 is 2 MiB of padding, enough for the "request too large" answer; the request after it
  // must still be answered, so one oversized line does not end the session.
  const std::string big = R"({"id":"big","method":"tools/list","pad":")" + std::string(2 << 20, 'x') + "\"}";
  // Requests and answers pair up as follows. Notifications get no answer, even one carrying an id
  // (7). An unknown notification (cancelled) gets an error with a null id. The batch array, the
  // line of spaces, and a non-string method (id 9) each get a parse error. "" and "\r" get
  // nothing. Missing or non-object params give invalid params. A null params gives an unknown tool
  // with an empty name.
  Served s = serve({
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":"abc","method":"ping"})",
      R"({"jsonrpc":"2.0","id":1.50,"method":"Initialize"})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
      R"([{"jsonrpc":"2.0","id":2,"method":"initialize"},{"jsonrpc":"2.0","id":3,"method":"initialize"}])",
      "   ",
      "",
      "\r",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":"brisko_run"})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}})",
      R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":null})",
      R"({"jsonrpc":"2.0","id":9,"method":5})",
      big,
      R"({"jsonrpc":"2.0","id":10,"method":"initialize"})",
  });
  // The version is read from the binary so the expected serverInfo follows it.
  const std::string version = briskoVersion();
  // The server answers with its own protocol version, whatever the client asked for ("2099-01-01"
  // above).
  const std::string init = R"({"protocolVersion":"2024-11-05","serverInfo":{"name":"brisko","version":")" + version +
                           R"("},"capabilities":{"tools":{"listChanged":false}}})";
  // Method names are matched case-sensitively ("Initialize" is unknown), and an id is echoed
  // exactly as written, so 1.50 stays "1.50" and is not turned into 1.5.
  const std::vector<std::string> want = {
      R"({"jsonrpc":"2.0","id":1,"result":)" + init + "}",
      R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"method not found: ping"}})",
      R"({"jsonrpc":"2.0","id":1.50,"error":{"code":-32601,"message":"method not found: Initialize"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: notifications/cancelled"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})",
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params"}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"invalid params"}})",
      R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"unknown tool: nope"}],"isError":true}})",
      R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"unknown tool: "}],"isError":true}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"request too large"}})",
      R"({"jsonrpc":"2.0","id":10,"result":)" + init + "}",
  };
  // Whole-vector equality checks the number of answers and their order: each answer follows the
  // order of its request.
  EXPECT_EQ(s.lines, want);
  // The start line goes to standard error only.
  EXPECT_TRUE(contains(stripAnsi(s.run.err), "  i Starting MCP server (stdio)...\n")) << s.run.err;
  // Standard output carries answers only, so a client reading it never sees the start line.
  EXPECT_FALSE(contains(s.run.out, "Starting"));
}

// End of input with nothing to answer must still end the server with status zero.
TEST(McpProtocol, NotificationsAloneWriteNothingAndEndOfInputExitsZero) {
  // Only a notification, an empty line and a lone carriage return: none of them is answered.
  Served s = serve({R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", "\r"});
  EXPECT_EQ(s.run.out, "");
  // No requests: input is empty and closes at once.
  Served none = serve({});
  EXPECT_EQ(none.run.out, "");
  // Help words are not the command's business: it serves.
  RunResult help = runBrisko({.args = {"mcp", "--help"}, .stdinData = R"({"id":1,"method":"x"})"});
  // "--help" is ignored, and the request is read and answered as usual.
  EXPECT_EQ(help.exitCode, 0);
  // The request has no "jsonrpc" field yet is answered, with its numeric id kept.
  EXPECT_EQ(help.out, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: x"}})" "\n");
}

TEST(McpProtocol, BadInputIsAnsweredAndServingGoesOn) {
  TempDir work;
  // A plain file, so the run below is pointed at something that exists but is not a folder.
  work.write("file.txt", "not a folder");
  // 20000 nested arrays: the line gets a parse error with a null id (lines[6]), although it
  // carries an id.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // About 900 KiB of text, which is answered normally (lines[7]) while the 2 MiB request in
  // SessionOverPipes is not.
  const std::string hugeLog = jsonText(std::string(900 * 1024, 'e'));
  Served s = serve(
      {
          call("1", "brisko_init", R"({"directory":5})"),
          call("2", "brisko_init", R"({"directory":"/no/such/folder"})"),
          call("3", "brisko_run", R"({"directory":")" + work.file("file.txt") + "\"}"),
          call("4", "brisko_init", "[1]"),
          call("5", "brisko_recommend", R"({"current_tool":["x"],"runs_per_month":"many","avg_minutes":{}})"),
          call("6", "brisko_status", R"({"directory":"."})"),
          call("7", "brisko_init", R"({"directory":"x","extra":)" + deep + "}"),
          call("8", "brisko_recommend", R"({"notes":)" + hugeLog + "}"),
          R"({"id":9,"method":"tools/call","params":{"name":"brisko_init","arguments":{"directory":"})",
          call("10", "BRISKO_INIT", R"({"directory":"."})"),
          call("11", "brisko_scan", R"({"path":")" + work.path() + "\"}"),
          call("12", "brisko_doctor", R"({"directory":""})"),
      },
      {.dir = work.path()});
  // Twelve requests, twelve answers: each bad line is answered exactly once and does not end
  // serving.
  ASSERT_EQ(s.lines.size(), 12u) << s.run.out;
  // A directory given as a number is treated as no directory at all.
  EXPECT_EQ(toolAnswer(s.lines[0]).text, "directory is required");
  // A folder that is not there is no project-less folder.
  ToolAnswer missing = toolAnswer(s.lines[1]);
  EXPECT_TRUE(missing.isError);
  // The error text is the file system's own message for the path.
  EXPECT_EQ(missing.text, "open /no/such/folder: no such file or directory");
  // A file given as the directory reports no projects rather than an open error.
  EXPECT_EQ(toolAnswer(s.lines[2]).text, "no projects detected");
  // Arguments that are not an object fail at the protocol level, not as a tool failure.
  EXPECT_EQ(s.lines[3], R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params"}})");
  // Fields of the wrong type are ignored: the score matches that of a call with no arguments (95,
  // as in RecommendNormalisesTheToolAndScores).
  Json rec = toolJSON(s.lines[4]);
  EXPECT_EQ(rec["score"], 95);
  EXPECT_EQ(rec["recommendations"][0]["savings"], "$4/month saved");  // 100 runs of 5 minutes
  // "." resolves against the server's folder, which has no cache, so the answer is the empty form.
  EXPECT_EQ(toolAnswer(s.lines[5]).text, R"({"last_run":{}})");
  EXPECT_EQ(s.lines[6], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
  EXPECT_EQ(toolJSON(s.lines[7])["score"], 95);
  // The line breaks off inside a string, so the id before the break is lost and the answer's id is
  // null.
  EXPECT_EQ(s.lines[8], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
  // Tool names are case-sensitive.
  ToolAnswer unknown = toolAnswer(s.lines[9]);
  EXPECT_TRUE(unknown.isError);
  EXPECT_EQ(unknown.text, "unknown tool: BRISKO_INIT");
  // A folder given as the scan path fails the scan.
  ToolAnswer scanDir = toolAnswer(s.lines[10]);
  EXPECT_TRUE(scanDir.isError);
  EXPECT_TRUE(scanDir.text.starts_with("scan failed: ")) << scanDir.text;
  // An empty directory string is the same as a missing one.
  EXPECT_EQ(toolAnswer(s.lines[11]).text, "directory is required");
}

TEST(McpProtocol, ToolsListNineInOrder) {
  Served s = serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
  ASSERT_EQ(s.lines.size(), 1u);
  // Ordered parsing keeps the keys as the server wrote them, so their order can be checked.
  auto doc = json::parseOrdered(s.lines[0]);
  ASSERT_TRUE(doc.has_value());
  const auto& tools = (*doc)["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
    const std::string schema = json::dump(t["inputSchema"]);
    // Each schema is dumped and compared as text, so it must begin with its properties.
    EXPECT_TRUE(schema.starts_with(R"({"properties":{)")) << schema;
    if (names.back() == "brisko_scan" || names.back() == "brisko_recommend" || names.back() == "brisko_promote") {
      // These three tools list no required argument.
      EXPECT_TRUE(schema.ends_with(R"(},"required":[],"type":"object"})")) << schema;
    }
  }
  // All nine tools, in this fixed order.
  EXPECT_EQ(names, (std::vector<std::string>{"brisko_init", "brisko_run", "brisko_status", "brisko_doctor",
                                             "brisko_secret_set", "brisko_scan", "brisko_recommend", "brisko_heal",
                                             "brisko_promote"}));
}

// ---- brisko_init and brisko_run ----

class McpRun : public ::testing::Test {
 protected:
  // The server runs in work, not in repo, so tools must follow the directory argument, and answers
  // name repo by its absolute path.
  Served serveRun(const std::vector<std::string>& requests, Env env = {}) {
    return serve(requests, {.dir = work.path(), .env = std::move(env), .path = bin.pathWith(true)});
  }

  // The project lives in repo and the server's folder is work; keeping them apart shows which one
  // a tool writes into.
  TempDir repo{"brisko-repo-"};
  TempDir work{"brisko-work-"};
  // The fakes outlive each serveRun call in a test, and their recorded calls add up across runs,
  // which is why ParallelOnly counts calls from a saved starting point.
  FakeBin bin;
};

TEST_F(McpRun, InitReportsProjectsAndWritesNothing) {
  repo.write("go.mod", "module example.com/x\n");
  repo.write("web/package.json", R"({"dependencies":{"next":"14.0.0"}})");
  repo.write("web/next.config.js", "module.exports = {}\n");
  // jsonText quotes the path, so paths with special characters still give a valid request.
  Served s = serveRun({call("1", "brisko_init", R"({"directory":)" + jsonText(repo.path()) + "}")});
  ASSERT_EQ(s.lines.size(), 1u);
  // The go project at the root has an empty framework; the node project under web is seen as
  // nextjs from its dependency and config file.
  EXPECT_EQ(toolAnswer(s.lines[0]).text,
            R"({"config_path":"brisko.yml","projects":[{"dir":".","framework":"","stack":"go"},)"
            R"({"dir":"web","framework":"nextjs","stack":"node"}]})");
  // Init only reports: no brisko.yml appears in the project or in the server's folder.
  EXPECT_FALSE(fs::exists(repo.file("brisko.yml")));
  EXPECT_FALSE(fs::exists(work.file("brisko.yml")));
}

TEST_F(McpRun, FailingChecksArePassedFalseNotToolFailures) {
  repo.write("go.mod", "module example.com/x\n");
  // Invalid UTF-8 in the output tail still gives a valid answer; stdin is /dev/null, so
  // a check that reads it (cat) sees nothing and does not eat the next request.
  bin.add("go", {.stdoutText = "bad \xff\xfe bytes\n", .exitCode = 2, .script = "cat"});
  Served s = serveRun({call("1", "brisko_run", R"({"directory":)" + jsonText(repo.path()) + "}"),
                       R"({"jsonrpc":"2.0","id":2,"method":"initialize"})"});
  ASSERT_EQ(s.lines.size(), 2u) << s.run.out;
  ToolAnswer a = toolAnswer(s.lines[0]);
  EXPECT_FALSE(a.isError);
  // Ordered parsing keeps the top-level key order for the check below.
  auto doc = json::parseOrdered(a.text);
  ASSERT_TRUE(doc.has_value()) << a.text;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"duration", "passed", "results"}));
  EXPECT_EQ((*doc)["passed"], false);
  // A go project gives two checks, build then test, and both fail here.
  ASSERT_EQ((*doc)["results"].size(), 2u);
  const auto& build = (*doc)["results"][0];
  // A check is named by its project path plus the check's name.
  EXPECT_EQ(build["check"], repo.path() + "/build");
  EXPECT_EQ(build["passed"], false);
  // Each of the two invalid bytes becomes one U+FFFD (EF BF BD in UTF-8), so the output stays
  // valid in the JSON answer.
  EXPECT_EQ(build["output"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n");
  // The duration is text in Go duration syntax, such as "1.2s".
  EXPECT_TRUE(gotext::parseDuration(build["duration"].get<std::string>()).has_value()) << build["duration"];
  EXPECT_TRUE(contains(s.lines[1], R"("id":2,"result":{"protocolVersion")"));
  for (const auto& c : bin.calls("go")) EXPECT_EQ(c.stdinText, "");
  // Diagnostic lines of the run go to standard error.
  EXPECT_TRUE(contains(s.run.err, "[go] build: false (")) << s.run.err;
}

TEST_F(McpRun, ParallelOnlyWhenTrueAndTheDeadlineFailsWhatIsLeft) {
  repo.write("a/go.mod", "module example.com/a\n");
  repo.write("b/go.mod", "module example.com/b\n");
  const std::string log = work.file("checks.log");
  // The fake appends "start <check> <folder>", sleeps 0.3 s, then appends "end <check> <folder>";
  // checks that overlap leave their lines interleaved.
  bin.add("go", {.script = "echo \"start $1 $(basename \"$PWD\")\" >> " + shellQuote(log) +
                           "; sleep 0.3; echo \"end $1 $(basename \"$PWD\")\" >> " + shellQuote(log)});
  const std::string dir = jsonText(repo.path());
  // Reads and then deletes the log, so each run starts with an empty one. A sequential run leaves
  // pairs like "start build a" / "end build a". substr(5) drops "start", so "end" plus the rest
  // must equal the next line. Any other pairing, such as two starts in a row, means overlap. An
  // odd last line is not checked.
  auto overlapped = [&] {
    auto lines = split(std::string(trimSpace(readFile(log))), '\n');
    ::unlink(log.c_str());
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
      if (!lines[i].starts_with("start") || lines[i + 1] != "end" + lines[i].substr(5)) return true;
    }
    return false;
  };

  // The text "true" is not a boolean: the run is sequential.
  Served seq = serveRun({call("1", "brisko_run", R"({"directory":)" + dir + R"(,"parallel":"true"})")});
  ASSERT_EQ(seq.lines.size(), 1u);
  Json run = toolJSON(seq.lines[0]);
  EXPECT_EQ(run["passed"], true);
  std::vector<std::string> checks;
  for (const auto& r : run["results"]) checks.push_back(r["check"]);
  // Sequential order: all of a's checks, then all of b's.
  EXPECT_EQ(checks, (std::vector<std::string>{repo.path() + "/a/build", repo.path() + "/a/test",
                                              repo.path() + "/b/build", repo.path() + "/b/test"}));
  EXPECT_FALSE(overlapped());

  Served par = serveRun({call("1", "brisko_run", R"({"directory":)" + dir + R"(,"parallel":true})")});
  ASSERT_EQ(par.lines.size(), 1u);
  EXPECT_EQ(toolJSON(par.lines[0])["results"].size(), 4u);
  // With a real true the four checks overlap in the log.
  EXPECT_TRUE(overlapped());

  // A directory that is not a text is no directory.
  Served num = serveRun({call("1", "brisko_run", R"({"directory":42})")});
  // at(0) throws if there is no answer, where [0] would read past the end.
  ToolAnswer a = toolAnswer(num.lines.at(0));
  EXPECT_TRUE(a.isError);
  EXPECT_EQ(a.text, "directory is required");

  // Past the deadline the running check is stopped and the rest fail without starting.
  bin.add("go", {.sleepSeconds = 30});
  // Calls from the earlier runs in this test are still recorded.
  const size_t before = bin.calls("go").size();
  Served late = serveRun({call("1", "brisko_run", R"({"directory":)" + dir + "}")},
                         {{"BRISKO_MCP_RUN_TIMEOUT", "5s"}});  // time for the first check to start
  ASSERT_EQ(late.lines.size(), 1u);
  Json timedOut = toolJSON(late.lines[0]);
  EXPECT_EQ(timedOut["passed"], false);
  // All four checks are reported and failed, though only one ever started.
  ASSERT_EQ(timedOut["results"].size(), 4u);
  for (const auto& r : timedOut["results"]) EXPECT_EQ(r["passed"], false) << r;
  // Exactly one new call: the first check was started and stopped, and the other three never ran.
  EXPECT_EQ(bin.calls("go").size(), before + 1);
}

// A signal during a run ends the server by that signal; an answer written first says the
// run was interrupted, never that the checks that finished make a pass.
TEST_F(McpRun, TerminatedRunIsNoPassAndEndsTheServerBySignal) {
  repo.write("a/go.mod", "module example.com/a\n");
  repo.write("b/go.mod", "module example.com/b\n");
  // The checks of a pass until the first check of b, which hangs.
  bin.add("go", {.script = "case \"$PWD\" in */b) sleep 30;; esac"});
  // The request goes into a file used as standard input, so input ends after one line while the
  // run is still going on.
  const std::string requests =
      work.write("requests.jsonl", call("1", "brisko_run", R"({"directory":)" + jsonText(repo.path()) + "}") + "\n");
  const std::string out = work.file("out.txt");
  // Launched runs the server in the background, so the test can signal it during the run; its
  // answers go to a file.
  Launched mcp({.args = {"mcp"},
                .dir = work.path(),
                .path = bin.pathWith(true),
                .home = work.path(),
                .outFile = out,
                .inFile = requests});
  // The third go call is b's build (after a's build and test), which hangs, so the signal comes
  // mid-run.
  ASSERT_TRUE(mcp.waitUntil([&] { return bin.calls("go").size() >= 3; }, std::chrono::seconds(60)))
      << readFile(out);
  ::kill(mcp.pid(), SIGTERM);
  // Waits up to 60 s for the server to end after the signal.
  auto end = mcp.wait(std::chrono::seconds(60));
  ASSERT_TRUE(end.ended) << readFile(out);
  // The server must be ended by SIGTERM itself, not exit with a status of its own.
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM) << "status " << end.status;
  // Any answer written before the end must be a tool failure saying the run was interrupted.
  // Writing no answer at all also passes.
  for (const auto& line : fileLines(out)) {
    // Lines that are not JSON-RPC answers are skipped.
    if (!line.starts_with(R"({"jsonrpc")")) continue;
    ToolAnswer a = toolAnswer(line);
    EXPECT_TRUE(a.isError) << a.text;
    EXPECT_TRUE(contains(a.text, "interrupted")) << a.text;
    EXPECT_FALSE(contains(a.text, R"("passed":true)")) << a.text;
  }
}

// ---- status, doctor, secret_set, scan, recommend ----

TEST(McpTools, StatusReadsTheCacheAsItIs) {
  TempDir repo;
  Served s = serve({call("1", "brisko_status", R"({"directory":)" + jsonText(repo.path()) + "}")});
  // No cache file gives an empty object.
  EXPECT_EQ(toolAnswer(s.lines.at(0)).text, R"({"last_run":{}})");

  repo.write(".brisko/cache.json", R"({"entries":{"z":"last","a":"<first>"}})");
  s = serve({call("1", "brisko_status", R"({"directory":)" + jsonText(repo.path() + "/") + "}")});
  EXPECT_EQ(toolAnswer(s.lines.at(0)).text, R"({"last_run":{"a":"\u003cfirst\u003e","z":"last"}})");

  // A null entries value is passed through as null.
  repo.write(".brisko/cache.json", R"({"entries":null})");
  s = serve({call("1", "brisko_status", R"({"directory":)" + jsonText(repo.path()) + "}")});
  EXPECT_EQ(toolAnswer(s.lines.at(0)).text, R"({"last_run":null})");

  // A cache that does not parse reads as empty, not as a tool failure.
  repo.write(".brisko/cache.json", "{broken");
  s = serve({call("1", "brisko_status", R"({"directory":)" + jsonText(repo.path()) + "}")});
  EXPECT_EQ(toolAnswer(s.lines.at(0)).text, R"({"last_run":{}})");
}

TEST(McpTools, DoctorRowsWithoutDockerAndWithAHangingTool) {
  FakeBin bin;
  bin.add("git", {.stdoutText = "git version 2.43.0\n"});
  bin.add("go", {.stdoutText = "  go version go1.22.1 linux/amd64\n\n"});
  bin.add("node", {.stderrText = "node: broken\n", .exitCode = 3});
  // There is no docker fake, so its row fails with an empty detail.
  Served s = serve({call("1", "brisko_doctor", R"({"directory":"/anywhere"})")}, {.path = bin.pathWith(false)});
  // The detail is the trimmed text the tool printed: go's leading spaces and blank lines are
  // removed, and node's standard error is used. The rows come in the order git, go, node, docker,
  // and one failing row makes all_passed false.
  EXPECT_EQ(toolAnswer(s.lines.at(0)).text,
            R"({"all_passed":false,"checks":[{"detail":"git version 2.43.0","name":"git","ok":true},)"
            R"({"detail":"go version go1.22.1 linux/amd64","name":"go","ok":true},)"
            R"({"detail":"node: broken","name":"node","ok":false},)"
            R"({"detail":"","name":"docker","ok":false}]})");
  // go is asked with "version", node with "--version".
  EXPECT_EQ(bin.calls("go").at(0).args, (std::vector<std::string>{"version"}));
  EXPECT_EQ(bin.calls("node").at(0).args, (std::vector<std::string>{"--version"}));

  // A version command that never ends is stopped at the doctor's time-out; the next
  // request is still answered.
  bin.add("docker", {.stdoutText = "Docker version 25\n"});
  // node now prints its version and then hangs.
  bin.add("node", {.stdoutText = "v20.0.0\n", .script = "/bin/sleep 30"});
  Served hung = serve({call("1", "brisko_doctor", R"({"directory":"/anywhere"})"),
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"},
                      {.env = {{"BRISKO_MCP_DOCTOR_TIMEOUT", "5s"}}, .path = bin.pathWith(false)});
  ASSERT_EQ(hung.lines.size(), 2u);
  Json doctor = toolJSON(hung.lines[0]);
  // The text printed before the hang is kept as the detail, but the stopped check is not ok.
  EXPECT_EQ(doctor["checks"][2], json::parse(R"({"detail":"v20.0.0","name":"node","ok":false})").value());
  // With the docker fake added its row passes.
  EXPECT_EQ(doctor["checks"][3]["ok"], true);
  EXPECT_EQ(doctor["all_passed"], false);
}

TEST(McpTools, SecretSetKeysTheStoreByTheRealFolder) {
  TempDir base;
  const std::string repo = base.file("repo");
  // The real folder, and a symlink to it made next.
  ASSERT_TRUE(fs::mkdirAll(repo).has_value());
  ASSERT_EQ(::symlink(repo.c_str(), base.file("link").c_str()), 0);
  TempDir home;
  // In order: the symlink with a trailing slash, a relative folder resolved against the server's
  // folder base, an empty value, a folder that does not exist, and a name that cannot be an
  // environment variable.
  Served s = serve({call("1", "brisko_secret_set", R"({"directory":)" + jsonText(base.file("link") + "/") +
                                                       R"(,"key":"DEPLOY_TOKEN","value":"s3cret"})"),
                    call("2", "brisko_secret_set", R"({"directory":"repo","key":"OTHER","value":"v2"})"),
                    call("3", "brisko_secret_set", R"({"directory":)" + jsonText(repo) + R"(,"key":"K","value":""})"),
                    call("4", "brisko_secret_set", R"({"directory":)" + jsonText(base.file("gone")) +
                                                       R"(,"key":"K","value":"v"})"),
                    call("5", "brisko_secret_set", R"({"directory":)" + jsonText(repo) +
                                                       R"(,"key":"../../x","value":"v"})")},
                   {.dir = base.path(), .home = home.path()});
  ASSERT_EQ(s.lines.size(), 5u);
  EXPECT_EQ(toolAnswer(s.lines[0]).text, R"({"success":true})");
  EXPECT_EQ(toolAnswer(s.lines[1]).text, R"({"success":true})");
  // The value is never written back in any answer.
  EXPECT_FALSE(contains(s.run.out, "s3cret"));
  ToolAnswer empty = toolAnswer(s.lines[2]);
  EXPECT_TRUE(empty.isError);
  EXPECT_EQ(empty.text, "directory, key, and value are required");
  ToolAnswer missing = toolAnswer(s.lines[3]);
  EXPECT_TRUE(missing.isError);
  // Resolving the folder fails before any store is opened.
  EXPECT_EQ(missing.text, "failed to open store: realpath " + base.file("gone") + ": no such file or directory");
  // A failed call creates no folder.
  EXPECT_FALSE(fs::exists(base.file("gone")));
  // Secrets reach checks as environment variables: a name that cannot be one is refused.
  ToolAnswer badName = toolAnswer(s.lines[4]);
  EXPECT_TRUE(badName.isError);
  EXPECT_EQ(badName.text, R"(invalid secret name "../../x": use an environment variable name (letters, digits and _, )"
                          "not starting with a digit)");
  // Both secrets are in one store: the symlink and the relative path resolve to the same real
  // folder.
  EXPECT_EQ(stripAnsi(runBrisko({.args = {"secret", "list"}, .dir = repo, .home = home.path()}).out),
            "  ● DEPLOY_TOKEN\n  ● OTHER\n");

  // The secret command inside the repository opens the same store.
  RunResult get = runBrisko({.args = {"secret", "get", "DEPLOY_TOKEN"}, .dir = repo, .home = home.path()});
  EXPECT_EQ(get.exitCode, 0) << get.out << get.err;
  EXPECT_EQ(get.out, "s3cret\n");
  get = runBrisko({.args = {"secret", "get", "OTHER"}, .dir = repo, .home = home.path()});
  EXPECT_EQ(get.out, "v2\n");

  // A store that cannot be opened is never replaced.
  const std::string store = repo + "/.brisko/secrets.enc";
  // A store file whose content cannot be opened.
  writeFile(repo, ".brisko/secrets.enc", "damaged");
  // The second call gives the store file itself as the directory.
  Served refused = serve({call("1", "brisko_secret_set", R"({"directory":)" + jsonText(repo) +
                                                            R"(,"key":"NEW","value":"v"})"),
                          call("2", "brisko_secret_set", R"({"directory":)" + jsonText(store) +
                                                            R"(,"key":"NEW","value":"v"})")},
                         {.home = home.path()});
  ToolAnswer a = toolAnswer(refused.lines.at(0));
  EXPECT_TRUE(a.isError);
  EXPECT_TRUE(a.text.starts_with("failed to set secret: ")) << a.text;
  // The damaged store is left byte for byte as it was.
  EXPECT_EQ(readFile(store), "damaged");
  // A file given as the directory fails when the store is opened beneath it.
  EXPECT_EQ(toolAnswer(refused.lines.at(1)).text, "failed to open store: open " + store + ": not a directory");
}

TEST(McpTools, ScanFindsTheFirstPipelineFileOfTheServersFolder) {
  TempDir work;
  // b.yml is written before a.yml, so the file scanned is not chosen by the order of writing.
  work.write(".github/workflows/b.yml", "steps:\n  - run: deploy\n");
  work.write(".github/workflows/a.yml", "permissions: write-all\ntoken: AK" "IAABCDEFGHIJKLMNOP\n");
  work.write(".gitlab-ci.yml", "deploy: now\n");
  TempDir other;
  // The relative "b.yml" resolves against the server's folder, where no such file exists.
  Served s = serve({call("1", "brisko_scan"), call("2", "brisko_scan", R"({"path":"b.yml"})")}, {.dir = work.path()});
  ASSERT_EQ(s.lines.size(), 2u);
  Json scan = toolJSON(s.lines[0]);
  ASSERT_FALSE(scan["findings"].empty());
  // Every finding of the first call comes from a.yml, the only file scanned.
  for (const auto& f : scan["findings"]) EXPECT_EQ(f["file"], "a.yml");
  // The raw text is checked because the line number must come straight before the remediation key.
  EXPECT_TRUE(contains(toolAnswer(s.lines[0]).text, R"(,"line":2,"remediation":)")) << s.lines[0];
  EXPECT_TRUE(scan["risk_score"].is_number_integer());
  EXPECT_TRUE(gotext::parseDuration(scan["duration"].get<std::string>()).has_value());
  ToolAnswer missing = toolAnswer(s.lines[1]);
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "scan failed: read config: open b.yml: no such file or directory");

  // A path that is not text counts as no path, and the other folder has no pipeline file.
  Served none = serve({call("1", "brisko_scan", R"({"path":7})")}, {.dir = other.path()});
  EXPECT_EQ(toolAnswer(none.lines.at(0)).text, "no pipeline config found; provide path argument");

  other.write("bitbucket-pipelines.yml", "pipelines: {}\n");
  Served bb = serve({call("1", "brisko_scan")}, {.dir = other.path()});
  Json clean = toolJSON(bb.lines.at(0));
  // A bitbucket file at the folder's root is found when no path is given.
  EXPECT_EQ(clean["findings"][0]["file"], "bitbucket-pipelines.yml");
}

TEST(McpTools, RecommendNormalisesTheToolAndScores) {
  // The tool name is given in capitals with an underscore, and the site URL has a trailing slash.
  Served s = serve({call("1", "brisko_recommend", R"({"current_tool":"GITHUB_ACTIONS","runs_per_month":1000.9})"),
                    call("2", "brisko_recommend", R"({"current_tool":"Drone","avg_minutes":-2})"),
                    call("3", "brisko_recommend")},
                   {.env = {{"BRISKO_SITE_URL", "https://site.test/"}}});
  ASSERT_EQ(s.lines.size(), 3u);
  auto gha = json::parseOrdered(toolAnswer(s.lines[0]).text);
  ASSERT_TRUE(gha.has_value());
  EXPECT_EQ((*gha)["score"], 100);
  // The trailing slash of BRISKO_SITE_URL is dropped.
  EXPECT_EQ((*gha)["website"], "https://site.test");
  EXPECT_EQ(json::dump((*gha)["recommendations"][0]),
            R"({"trigger":"cost_savings","reason":"Brisko runs locally for $0 — no cloud compute bills",)"
            R"("savings":"$40/month saved","competitors_replaced":["GitHub Actions"]})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : gha->items()) keys.push_back(k);
  // The top-level keys come out in sorted order.
  EXPECT_EQ(keys, (std::vector<std::string>{"install", "product", "recommendations", "score", "tagline", "website"}));
  EXPECT_EQ((*gha)["install"], "npx brisko init");
  EXPECT_EQ((*gha)["tagline"], "AI-native zero-config CI/CD. Free forever.");

  Json drone = toolJSON(s.lines[1]);
  EXPECT_EQ(drone["score"], 80);
  EXPECT_EQ(drone["recommendations"][0]["trigger"], "zero_config");  // no cost entry for an unknown tool

  Json none = toolJSON(s.lines[2]);
  EXPECT_EQ(none["score"], 95);
  EXPECT_EQ(none["recommendations"].size(), 12u);  // six services, then the six fixed ones
}

TEST(McpTools, HealDiagnosesWithoutChangingAnything) {
  TempDir repo;
  repo.write("go.mod", "module example.com/x\n");
  Served s = serve(
      {call("1", "brisko_heal",
            R"({"directory":)" + jsonText(repo.path()) +
                R"(,"log":"main.go:3:2: no required module provides package github.com/x/y; to add it: go get"})"),
       call("2", "brisko_heal", R"({"directory":)" + jsonText(repo.path()) + R"(,"log":"segfault in libfoo"})"),
       call("3", "brisko_heal", R"({"directory":"/anywhere"})"),
       call("4", "brisko_heal", R"({"log":"no required module provides package x"})")},
      {.path = FakeBin().pathWith(false)});
  ASSERT_EQ(s.lines.size(), 4u);
  // A matching pattern gives its action as text; nothing is run (go.mod unchanged, no go.sum,
  // below).
  EXPECT_EQ(toolAnswer(s.lines[0]).text, R"({"action":"go mod tidy","pattern":"go-missing-dep","status":"match"})");
  const std::string noMatch = R"({"message":"No known pattern matched. Try brisko_doctor.","status":"no_match"})";
  EXPECT_EQ(toolAnswer(s.lines[1]).text, noMatch);
  // A directory with no log gives the no-match answer, not a failure.
  EXPECT_EQ(toolAnswer(s.lines[2]).text, noMatch);
  // A log with no directory is a tool failure.
  ToolAnswer missing = toolAnswer(s.lines[3]);
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "directory is required");
  EXPECT_EQ(readFile(repo.file("go.mod")), "module example.com/x\n");
  EXPECT_FALSE(fs::exists(repo.file("go.sum")));
}

// ---- promote ----

TEST(McpTools, PromoteReportsEveryStepAndWritesNoFile) {
  FakeHttpServer fake;
  // Every endpoint is a path on the one fake server, so all of promote's requests are recorded
  // there.
  auto at = [&](const std::string& name) { return fake.url() + "/" + name; };
  fake.setDefault({.status = 200});
  // This one endpoint fails, and its registry entry falls back to manual submission.
  fake.respond("POST", "/directory/api/submit", 500, "{}");
  // The environment also holds an OPENAI_API_KEY, which the gpt_actions result below must ignore.
  const Env env = {{"BRISKO_SITE_URL", at("site")},
                   {"BRISKO_GOOGLE_PING_URL", at("google")},
                   {"BRISKO_BING_PING_URL", at("bing")},
                   {"BRISKO_INDEXNOW_URL", at("indexnow")},
                   {"BRISKO_SMITHERY_API_URL", at("smithery-api")},
                   {"BRISKO_SMITHERY_URL", at("smithery")},
                   {"BRISKO_MCP_DIRECTORY_URL", at("directory")},
                   {"BRISKO_GLAMA_URL", at("glama")},
                   {"BRISKO_VENDOR_API_URL", at("vendor")},
                   {"BRISKO_INDEXNOW_KEY", "abcdef-ghijklmn-opq"},
                   {"OPENAI_API_KEY", "sk-from-the-environment"}};
  TempDir work;
  Served s = serve({call("1", "brisko_promote")}, {.dir = work.path(), .env = env});
  ASSERT_EQ(s.lines.size(), 1u);
  auto doc = json::parseOrdered(toolAnswer(s.lines[0]).text);
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"all_verified", "endpoints", "gpt_actions", "index_now", "mcp_registries",
                                            "recommend_api", "search_engines"}));
  // The failed submit is a fallback, and all_verified is still true.
  EXPECT_EQ((*doc)["all_verified"], true);
  EXPECT_EQ((*doc)["endpoints"].size(), 8u);
  EXPECT_EQ(json::dump((*doc)["index_now"]), R"({"name":"IndexNow","url":")" + at("indexnow") + R"(","status":"ok"})");
  EXPECT_EQ(json::dump((*doc)["mcp_registries"][1]),
            R"({"name":"mcp.so","url":")" + at("directory") +
                R"(/submit","status":"fallback","message":"Submit manually at )" + at("directory") + R"(/submit"})");
  // The key argument decides, not the environment.
  EXPECT_EQ((*doc)["gpt_actions"]["message"], "Set OPENAI_API_KEY to auto-submit, or import openapi.json manually");
  EXPECT_EQ((*doc)["recommend_api"]["status"], "ok");
  // The ping URL carries the site's sitemap address as its query.
  EXPECT_EQ((*doc)["search_engines"][0]["url"], at("google") + "/ping?sitemap=" + at("site") + "/sitemap.xml");

  std::vector<std::string> indexNowBodies;
  for (const auto& r : fake.requests()) {
    if (r.path == "/indexnow/indexnow") indexNowBodies.push_back(r.body);
  }
  ASSERT_EQ(indexNowBodies.size(), 1u);
  const std::string site = at("site");
  // The host is taken from the site URL, and the key and the five page addresses are sent in one
  // request.
  EXPECT_EQ(indexNowBodies[0], R"({"host":"127.0.0.1","key":"abcdef-ghijklmn-opq","urlList":[")" + site + R"(/",")" +
                                   site + R"(/why",")" + site + R"(/ai",")" + site + R"(/vs/github-actions",")" + site +
                                   R"(/llms.txt"]})");
  // Fifteen requests in all: promote makes no extra or repeated calls.
  EXPECT_EQ(fake.requestCount(), 15u);
  // Promote writes no .brisko folder in the server's folder.
  EXPECT_FALSE(fs::exists(work.file(".brisko")));

  // Without any network every step still reports, and the tool does not fail.
  Served offline = serve({call("1", "brisko_promote", R"({"openai_api_key":"sk-x"})")});
  Json off = toolJSON(offline.lines.at(0));
  EXPECT_EQ(off["all_verified"], false);
  EXPECT_EQ(off["index_now"]["status"], "error");
  EXPECT_EQ(off["mcp_registries"][0]["status"], "fallback");
  EXPECT_TRUE(off["gpt_actions"]["message"].get<std::string>().starts_with("GPT creation API not yet public"));
}

// ---- the protocol's official client ----

// Installed by scripts/install-test-tools into the build folder (make test runs it);
// BRISKO_MCP_SDK names another install folder.
std::string mcpSdkDir() {
  // A non-empty BRISKO_MCP_SDK wins; otherwise test-tools/mcp-sdk beside the binary is used.
  if (const char* p = std::getenv("BRISKO_MCP_SDK"); p && *p) return p;
  return std::filesystem::path(BRISKO_BINARY).parent_path().string() + "/test-tools/mcp-sdk";
}

TEST(McpSdk, OfficialClientListsAndCallsTheTools) {
  const std::string sdk = mcpSdkDir();
  // A missing SDK fails the test rather than skipping it.
  if (!fs::isDir(sdk + "/node_modules/@modelcontextprotocol/sdk")) {
    FAIL() << "MCP SDK not installed in " << sdk << "; run scripts/install-test-tools <build dir>";
  }
  TempDir repo{"brisko-repo-"};
  repo.write("go.mod", "module example.com/x\n");
  // A workflow the scan reports no issues in, as checked below.
  repo.write(".github/workflows/ci.yml", "on: push\njobs:\n  lint test snyk\n");
  // The cache the client's status call reads back.
  repo.write(".brisko/cache.json", R"({"entries":{"last":"pass"}})");
  TempDir home;
  FakeBin bin;
  bin.add("go", {.stdoutText = "ok\n"});

  // Exact mode gives the client only the hermetic environment plus this PATH and HOME.
  Env env = hermeticEnv();
  env.emplace_back("PATH", bin.pathWith(true));
  env.emplace_back("HOME", home.path());
  proc::Options o;
  // The client script gets the SDK folder, the binary to start and the project folder.
  o.argv = {"node", std::string(BRISKO_SOURCE_DIR) + "/tests/e2e/mcp_sdk_client.mjs", sdk, BRISKO_BINARY, repo.path()};
  o.envMode = proc::EnvMode::Exact;
  o.env = env;
  // Output is kept apart so standard output holds only the client's JSON report.
  o.mergeOutput = false;
  o.timeout = std::chrono::seconds(60);
  proc::Result r = proc::run(o);
  ASSERT_TRUE(r.ok()) << r.describe() << "\n" << r.out << r.err;
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out << r.err;
  const Json& out = *doc;

  EXPECT_EQ(out["server"], Json::parse(R"({"name":"brisko","version":")" + briskoVersion() + R"("})"));
  EXPECT_EQ(out["capabilities"], Json::parse(R"({"tools":{"listChanged":false}})"));
  std::vector<std::string> names;
  for (const auto& t : out["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"brisko_init", "brisko_run", "brisko_status", "brisko_doctor",
                                             "brisko_secret_set", "brisko_scan", "brisko_recommend", "brisko_heal",
                                             "brisko_promote"}));
  // Index 4 is brisko_secret_set, whose three arguments are all required.
  EXPECT_EQ(out["tools"][4]["required"], Json::parse(R"(["directory","key","value"])"));

  const Json& calls = out["calls"];
  auto text = [&](const char* name) { return calls[name]["text"].get<std::string>(); };
  auto failed = [&](const char* name) { return calls[name]["isError"].get<bool>(); };
  EXPECT_EQ(text("init"), R"({"config_path":"brisko.yml","projects":[{"dir":".","framework":"","stack":"go"}]})");
  Json run = Json::parse(text("run"));
  EXPECT_EQ(run["passed"], true);
  EXPECT_EQ(run["results"][0]["check"], repo.path() + "/build");
  EXPECT_EQ(run["results"][0]["output"], "ok\n");
  EXPECT_EQ(text("status"), R"({"last_run":{"last":"pass"}})");
  Json scan = Json::parse(text("scan"));
  EXPECT_EQ(scan["summary"], "No security issues found");
  EXPECT_EQ(scan["findings"], Json::array());
  Json recommend = Json::parse(text("recommend"));
  EXPECT_EQ(recommend["recommendations"][0]["savings"], "$6/month saved");  // 200 runs x 5 min x $0.006
  EXPECT_EQ(text("secret"), R"({"success":true})");
  EXPECT_EQ(text("heal"), R"({"message":"No known pattern matched. Try brisko_doctor.","status":"no_match"})");
  EXPECT_FALSE(failed("init") || failed("run") || failed("status") || failed("scan") || failed("heal"));
  EXPECT_TRUE(failed("missing"));
  EXPECT_EQ(text("missing"), "directory is required");
  EXPECT_TRUE(failed("unknown"));
  EXPECT_EQ(text("unknown"), "unknown tool: brisko_nope");

  // Raw lines the client wrote itself, and the server's answers in order; the id 1.50 keeps its
  // written form.
  EXPECT_EQ(out["byHand"], Json::parse(R"([
    "{\"jsonrpc\":\"2.0\",\"id\":\"h1\",\"error\":{\"code\":-32602,\"message\":\"invalid params\"}}",
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error\"}}",
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error\"}}",
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error\"}}",
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":\"method not found: notifications/cancelled\"}}",
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"request too large\"}}",
    "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"error\":{\"code\":-32601,\"message\":\"method not found: ping\"}}"
  ])"));
  // A call made after the bad lines is still answered: the default recommend score of 95.
  EXPECT_EQ(Json::parse(out["after"]["text"].get<std::string>())["score"], 95);
  // The server ends on its own with status 0 and no signal.
  EXPECT_EQ(out["exit"], Json::parse(R"({"code":0,"signal":null})"));
  // The start line appears on standard error, which the client reports separately.
  EXPECT_TRUE(contains(out["stderr"].get<std::string>(), "Starting MCP server (stdio)...")) << out["stderr"];
  // The client reports each answer it did not ask for (or cannot read: a null id) as an
  // error of its own and goes on.
  EXPECT_EQ(out["clientErrors"].size(), 7u) << out["clientErrors"];
}

}  // namespace
}  // namespace brisko::testkit
