// The voice command and `run --voice` end to end: fake `say`, `espeak-ng` and `sox` on
// PATH, a scripted AI provider, an HTTPS personas host and a transcription service on
// loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// Canned lines of the default persona, one row per event in the order of the enum below, each row
// holding both lines the narrator may pick for that event, so a check accepts either of them; a
// new event needs a row here and a name in the enum at the same position.
const std::vector<std::string> kNarratorLines[] = {
    {"Pipeline starting.", "Beginning the run."},
    {"Stage starting.", "Next stage."},
    {"Stage passed.", "Tests passed."},
    {"Stage failed.", "A check has failed."},
    {"Deployment complete.", "Now live in production."},
    {"Rolling back.", "Reverting deployment."},
};
// Row indices into kNarratorLines, and also the order in which `voice test` speaks the events,
// which is why TextSpeakerAndPersonaFlags can walk stderr lines kStart..kRollback by index.
enum { kStart, kStage, kPass, kFail, kDeploy, kRollback };

// Exact match against the two canned lines for the event, so any speaker prefix must be cut first
// (for example substr(17) drops "[voice:Samantha] ", which is 7 + 8 + 2 characters); the event
// index is used without a bounds check and must be 0..5.
bool narratorSaid(int event, const std::string& line) {
  const auto& lines = kNarratorLines[event];
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A private HOME and a fake-program folder; PATH holds only the fakes unless asked.
struct VoiceRun {
  // HOME for every run of this object, so files written under .brisko persist from one call to the
  // next within a test.
  TempDir home{"brisko-home-"};
  // Fakes stay registered for the life of the object, and their recorded calls pile up across
  // runs; adding a program again replaces its behaviour.
  FakeBin bin;
  // Turned on only by the joke test, which runs inside a git repository and so needs real programs
  // after the fakes.
  bool systemPath = false;

  // Prepends "voice" so callers pass only the subcommand and its words; every call reuses the same
  // HOME and fake folder, and dir defaults to empty.
  RunResult operator()(std::vector<std::string> args, Env env = {}, std::optional<std::string> stdinData = {},
                       std::string dir = "") {
    args.insert(args.begin(), "voice");
    return runBrisko({.args = std::move(args),
                      .dir = std::move(dir),
                      .env = std::move(env),
                      .stdinData = std::move(stdinData),
                      .path = bin.pathWith(systemPath),
                      .home = home.path()});
  }
  // Argument lists of every recorded call of the program, oldest first, across all runs of this
  // object; counts therefore grow, as in FakeSayArgumentsRedactionAndFailures, where they go 2, 3,
  // then 10.
  std::vector<std::vector<std::string>> said(const std::string& program = "say") const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : bin.calls(program)) out.push_back(c.args);
    return out;
  }
};

// No words, help, -h and --help all print the same help on stdout with exit 0 and nothing on
// stderr; matching is case-sensitive, so "LIST" and "HELP" are unknown subcommands.
TEST(VoiceCommand, HelpAndUnknownWords) {
  VoiceRun voice;
  const std::string help = headerText("Brisko Voice") +
                           "  brisko voice list                                Built-in personas\n"
                           "  brisko voice say <text> [--persona X] [--ai]    Speak text\n"
                           "  brisko voice test [--persona X] [--ai]          Demo every event line\n"
                           "  brisko voice joke [--persona X] [--diff <ref>]  AI joke about your recent diff\n"
                           "  brisko voice install <https-url>                Fetch + merge community voices.yml\n"
                           "  brisko voice listen [--seconds N]               STT trigger (sox + GROQ_API_KEY)\n"
                           "\n"
                           "  --ai                              Generate fresh in-character lines\n"
                           "                                    via the configured AI provider\n"
                           "                                    (ANTHROPIC_API_KEY / GROQ_API_KEY / etc.)\n"
                           "  BRISKO_VOICE=curb-style           Default persona\n"
                           "  BRISKO_VOICE_AI=1                 Enable AI commentary in brisko run\n"
                           "  BRISKO_VOICE_OFF=1                Mute all voice output\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    // Args is copied into the call because operator() takes the vector by value and inserts
    // "voice" at its front.
    RunResult r = voice(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stripAnsi(r.out), help);
    EXPECT_EQ(r.err, "");
  }
  // Unknown words fail with exit 1 and report on stdout, not stderr.
  for (const char* word : {"LIST", "speak", "HELP"}) {
    RunResult r = voice({word});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stripAnsi(r.out), std::string("  ✗ unknown voice subcommand: ") + word + "\n");
  }
  // After a subcommand, help words are text.
  RunResult r = voice({"say", "--help"});
  // With no fake `say` on PATH the speaker writes "[voice:<voice>] <text>" to stderr, and the
  // default persona is deadpan-narrator with voice Samantha.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i [deadpan-narrator] --help\n");
  EXPECT_EQ(r.err, "[voice:Samantha] --help\n");
}

// Covers `voice test` and `voice say` with persona aliases, flag forms and the text-only speaker
// used when no speech program is found.
TEST(VoiceCommand, TextSpeakerAndPersonaFlags) {
  VoiceRun voice;
  RunResult r = voice({"test"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i Testing persona: deadpan-narrator\n");
  // Seven pieces for six spoken events, one per line; the loop below checks only the first six.
  auto lines = split(r.err, '\n');
  ASSERT_EQ(lines.size(), 7u) << r.err;
  for (int event = kStart; event <= kRollback; ++event) {
    const std::string& l = lines[event];
    ASSERT_TRUE(l.starts_with("[voice:Samantha] ")) << l;
    EXPECT_TRUE(narratorSaid(event, l.substr(17))) << l;
  }

  // Persona names are matched without regard to case, and "sour-neighbor" resolves to curb-style
  // with voice Daniel; the extra words after the flag leave `test` unaffected.
  r = voice({"test", "--persona", "Sour-Neighbor", "extra", "words"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i Testing persona: curb-style\n");
  EXPECT_EQ(split(r.err, '\n').size(), 7u);
  EXPECT_TRUE(r.err.starts_with("[voice:Daniel] ")) << r.err;

  // The last persona flag wins; a flag without a value at the end is dropped.
  r = voice({"say", "hi", "-p", "office-style", "--persona=grim-sysop", "there", "--persona"});
  // Of office-style and grim-sysop the later flag wins, grim-sysop resolving to deadpan-tech
  // (voice Alex); the words on either side of the flags are joined with one space.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out), "  i [deadpan-tech] hi there\n");
  EXPECT_EQ(r.err, "[voice:Alex] hi there\n");
  // A bare trailing --persona does not blank out BRISKO_VOICE, which here names upbeat-manager and
  // resolves to office-style.
  r = voice({"say", "hi", "--persona"}, {{"BRISKO_VOICE", "upbeat-manager"}});
  EXPECT_EQ(stripAnsi(r.out), "  i [office-style] hi\n");

  // --ai is taken as a flag, not text, so say is left with no text: exit 1, message on stdout,
  // nothing spoken.
  r = voice({"say", "--ai"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ voice say: text is required\n");
  EXPECT_EQ(r.err, "");
}

// A user persona whose name matches a built-in without regard to case hides that built-in
// (CURB-STYLE replaces curb-style), user entries come first, and the YAML "\e" escape becomes a
// real ESC that list must print escaped as \x1b so it cannot drive the terminal.
TEST(VoiceCommand, ListShowsUserPersonasFirst) {
  VoiceRun voice;
  voice.home.write(".brisko/voices.yml",
                   "personas:\n"
                   "  - name: CURB-STYLE\n    voice: Ralph\n    description: my own\n    phrases: {start: [Hi.]}\n"
                   "  - name: \"evil\\e[2J\"\n    voice: Zoe\n    description: \"clears\\e[H the screen\"\n"
                   "    phrases: {start: [x]}\n");
  // "ls" is accepted for list, and the extra word changes nothing.
  RunResult r = voice({"ls", "ignored"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(stripAnsi(r.out),
            headerText("Voice personas") +
                "  >> CURB-STYLE\n    my own\n    voice: Ralph\n\n"
                "  >> evil\\x1b[2J\n    clears\\x1b[H the screen\n    voice: Zoe\n\n"
                "  >> office-style\n    Sitcom-boss style — oblivious enthusiasm, motivational confusion (no celebrity "
                "affiliation)\n    voice: Fred\n\n"
                "  >> deadpan-tech\n    Sysadmin-deadpan style — superiority, dark contempt (no celebrity "
                "affiliation)\n    voice: Alex\n\n"
                "  >> deadpan-narrator\n    Neutral narrator — facts only, no character\n    voice: Samantha\n\n"
                "  i Pick one: brisko voice say \"hello\" --persona curb-style\n");
  // Raw output, before stripAnsi, wraps the marker in green and the name in bold.
  EXPECT_TRUE(contains(r.out, "  \x1b[32m>>\x1b[0m \x1b[1mCURB-STYLE\x1b[0m\n"));
}

// IP addresses and e-mail addresses are redacted both in the printed line and in the text given to
// `say`, and with a speech program present nothing is written to stderr.
TEST(VoiceCommand, FakeSayArgumentsRedactionAndFailures) {
  VoiceRun voice;
  voice.bin.add("say");
  RunResult r = voice({"say", "deploy", "to", "10.0.0.1", "for", "ops@example.com", "--persona", "grim-sysop"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), "  i [deadpan-tech] deploy to [redacted-ip] for [redacted-email]\n");
  EXPECT_EQ(r.err, "");
  // Text beginning with '-' is passed after "--" so `say` does not read "-o /tmp/x" as its own
  // option, as the second expected call shows; the first call has no "--".
  r = voice({"say", "-o", "/tmp/x"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(voice.said(), (std::vector<std::vector<std::string>>{
                              {"-v", "Alex", "deploy to [redacted-ip] for [redacted-email]"},
                              {"-v", "Samantha", "--", "-o /tmp/x"},
                          }));

  // Muted: nothing spoken, nothing printed by the speaker; other spellings do not mute.
  for (const char* off : {"1", "true", "yes"}) {
    // Each of these three values mutes the run completely: `say` is not called and the stderr
    // speaker is silent too.
    r = voice({"test"}, {{"BRISKO_VOICE_OFF", off}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(voice.said().size(), 2u);
  // "TRUE" is not one of the accepted spellings, so this run speaks and the count moves from 2 to
  // 3.
  r = voice({"say", "loud"}, {{"BRISKO_VOICE_OFF", "TRUE"}});
  EXPECT_EQ(voice.said().size(), 3u);

  // Re-adding the fake replaces it with one that exits 3; say reports the failure under the
  // speaker name "macos-say" and exits 1, after printing the persona line.
  voice.bin.add("say", FakeSpec{.stderrText = "audio device busy\n", .exitCode = 3});
  r = voice({"say", "hello"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  i [deadpan-narrator] hello\n  ✗ macos-say: exit status 3\n");
  // test speaks every event and ignores the failures.
  r = voice({"test"});
  EXPECT_EQ(r.exitCode, 0);
  // Three earlier calls plus the failed hello make 4, and `test` then calls `say` once for each of
  // the six events although each of them fails.
  EXPECT_EQ(voice.said().size(), 4u + 6u);
}

// With no `say`, espeak-ng is preferred over espeak when both exist, and it also gets "--" before
// text starting with '-', here "- dash".
TEST(VoiceCommand, EspeakWhenThereIsNoSay) {
  VoiceRun voice;
  voice.bin.add("espeak");
  voice.bin.add("espeak-ng");
  RunResult r = voice({"say", "-", "dash", "--persona", "curb-style"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(voice.said("espeak-ng"), (std::vector<std::vector<std::string>>{{"--", "- dash"}}));
  EXPECT_TRUE(voice.said("espeak").empty());
  EXPECT_EQ(r.err, "");

  // A failing espeak-ng is reported under the speaker name "espeak" and makes say exit 1.
  voice.bin.add("espeak-ng", FakeSpec{.exitCode = 1});
  r = voice({"say", "hello"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  i [deadpan-narrator] hello\n  ✗ espeak: exit status 1\n");
}

// A repository with two commits; the second touches a file named like an address.
struct DiffRepo {
  // The second commit adds a path containing an IP address, so tests can check that the diff sent
  // to the AI is redacted.
  TempRepo repo;
  DiffRepo() {
    repo.write("README.md", "hello\n");
    repo.commit("first");
    repo.write("hosts/10.0.0.7.conf", "listen 80\n");
    repo.commit("second");
  }
};

// Fake Anthropic messages endpoint that answers every POST with the given reply; env() points the
// tool at it with a test key.
struct Claude {
  FakeHttpServer server;
  explicit Claude(const std::string& reply) { server.respond("POST", "/v1/messages", 200, anthropicReply(reply)); }
  Env env() const { return {{"ANTHROPIC_API_KEY", "sk-test"}, {"BRISKO_ANTHROPIC_URL", server.url()}}; }
};

// `voice joke` needs an AI provider, sends the persona, the deploy event and the redacted diff
// stat, then prints and speaks the reply with quotes trimmed and addresses redacted.
TEST(VoiceCommand, JokeAboutTheRedactedDiff) {
  DiffRepo d;
  VoiceRun voice;
  voice.systemPath = true;
  voice.bin.add("say");

  // Without any provider key the joke fails before anything is spoken.
  RunResult r = voice({"joke"}, {}, {}, d.repo.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out),
            "  ✗ voice joke needs an AI provider configured (ANTHROPIC_API_KEY / GROQ_API_KEY / DEEPSEEK_API_KEY / "
            "OPENAI_API_KEY / GEMINI_API_KEY)\n");

  Claude ai("\"That diff touches 10.0.0.7? Bold.\"");
  r = voice({"joke", "--persona", "sour-neighbor"}, ai.env(), {}, d.repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), "  i [curb-style] That diff touches [redacted-ip]? Bold.\n");
  EXPECT_EQ(voice.said(),
            (std::vector<std::vector<std::string>>{{"-v", "Daniel", "That diff touches [redacted-ip]? Bold."}}));
  ASSERT_EQ(ai.server.requestCount(), 1u);
  const std::string body = ai.server.requests()[0].body;
  EXPECT_TRUE(contains(body, "You are curb-style, commenting on a CI/CD pipeline.")) << body;
  EXPECT_TRUE(contains(body, "The pipeline event is: deploy. Context: ")) << body;
  EXPECT_TRUE(contains(body, "hosts/[redacted-ip].conf | 1 +")) << body;
  // The raw address from the file name must not reach the AI request body at all.
  EXPECT_FALSE(contains(body, "10.0.0.7")) << body;

  // --diff names the base; an empty range gives the AI no diff to read.
  ai.server.clearRequests();
  // The second joke speaks too, so `said()` holds 2 calls after this run.
  r = voice({"joke", "--diff=HEAD"}, ai.env(), {}, d.repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(ai.server.requests().at(0).body, "Context: (no diff context available) Give one line")) << r.out;

  // A three-line reply counts as unusable; the tool then makes a second request for the plain
  // deploy event and, that reply also being unusable, speaks a canned deploy line, which is the
  // third `say` call.
  Claude unusable("one\ntwo\nthree");
  r = voice({"joke"}, unusable.env(), {}, d.repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), "  ● AI returned no usable line; speaking a canned phrase instead\n");
  ASSERT_EQ(voice.said().size(), 3u);
  EXPECT_TRUE(narratorSaid(kDeploy, voice.said().back().back())) << voice.said().back().back();
  // The canned line came after a second request, for the deploy event itself.
  EXPECT_EQ(unusable.server.requestCount(), 2u);
}

// `test --ai` asks the AI for every one of the six events and speaks each reply with the persona's
// voice (deadpan-tech uses Alex).
TEST(VoiceCommand, AIFlagGivesFreshLinesAndFallsBackWhenItHangs) {
  VoiceRun voice;
  voice.bin.add("say");
  Claude ai("Green. Suspicious.");
  RunResult r = voice({"test", "--ai", "-p", "deadpan-tech"}, ai.env());
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(voice.said().size(), 6u);
  for (const auto& args : voice.said()) EXPECT_EQ(args, (std::vector<std::string>{"-v", "Alex", "Green. Suspicious."}));

  FakeHttpServer stuck;
  // The stuck server never answers, so with a 200ms limit each of the six AI requests times out
  // and every event falls back to its canned line; indices 6..11 are this second run's calls.
  stuck.hang("POST", "/v1/messages");
  Env env = {
      {"ANTHROPIC_API_KEY", "sk-test"}, {"BRISKO_ANTHROPIC_URL", stuck.url()}, {"BRISKO_VOICE_AI_TIMEOUT", "200ms"}};
  r = voice({"test", "--ai"}, env);
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(voice.said().size(), 12u);
  EXPECT_TRUE(narratorSaid(kStart, voice.said()[6].back()));
  EXPECT_TRUE(narratorSaid(kRollback, voice.said()[11].back()));
}

// The personas host: HTTPS on loopback with a certificate made for the test.
struct PersonasHost {
  // Certificate generated for the test; the server serves HTTPS with it, and env() passes its file
  // as the CA so the tool trusts the host, which it does not without it (see the end of
  // RefusalsLeaveTheFileAlone).
  TestCert cert;
  FakeHttpServer server{cert};
  Env env() const { return {{"BRISKO_CA_FILE", cert.certFile()}}; }
};

// Entries built to hit the merge rules: "existing" repeats a user persona in another case, "Fresh"
// and "fresh" repeat each other so only the first counts, "silent" has no phrases and the last has
// an empty name; Fresh is the only one installed, hence "Installed 1".
const std::string kDownload =
    "personas:\n"
    "  - name: existing\n    voice: X\n    phrases: {start: [dup]}\n"
    "  - name: Fresh\n    voice: Vicki\n    description: new one\n    phrases: {start: [Fresh start.], pass: [Yes.]}\n"
    "  - name: fresh\n    phrases: {start: [second copy]}\n"
    "  - name: silent\n    voice: Tom\n"
    "  - name: \"\"\n    phrases: {start: [nameless]}\n";

// Install merges into the user file, rewriting it in a normalised form: absent voice and
// description become "", flow maps are expanded, phrase keys come out in alphabetical order (pass
// before start), and the mode goes from 0644 to 0600.
TEST(VoiceInstall, MergesIntoAPrivateFile) {
  PersonasHost host;
  host.server.respond("GET", "/voices.yml", 200, kDownload, "text/yaml");
  VoiceRun voice;
  const std::string file = voice.home.file(".brisko/voices.yml");
  voice.home.write(".brisko/voices.yml", "personas:\n  - name: Existing\n    phrases: {fail: [Mine.]}\n", 0644);
  const std::string url = host.server.url() + "/voices.yml";

  // The extra word after the URL is ignored.
  RunResult r = voice({"install", url, "ignored"}, host.env());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out), "  ✓ Installed 1 persona(s) from " + url + " into " + file +
                                  "\n  i Run `brisko voice list` to see them.\n");
  ASSERT_EQ(host.server.requestCount(), 1u);
  const RecordedRequest req = host.server.requests()[0];
  EXPECT_EQ(req.header("Accept"), "text/yaml, application/yaml, text/plain");
  EXPECT_EQ(req.header("User-Agent"), "brisko-voice-install/1");
  EXPECT_EQ(voice.home.read(".brisko/voices.yml"),
            "personas:\n"
            "  - name: Existing\n    voice: \"\"\n    description: \"\"\n    phrases:\n      fail:\n        - Mine.\n"
            "  - name: Fresh\n    voice: Vicki\n    description: new one\n    phrases:\n"
            "      pass:\n        - Yes.\n      start:\n        - Fresh start.\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // List keeps the user file's order and then the built-ins.
  r = voice({"list"});
  EXPECT_TRUE(stripAnsi(r.out).find("  >> Existing\n") < stripAnsi(r.out).find("  >> Fresh\n")) << r.out;
  EXPECT_TRUE(stripAnsi(r.out).find("  >> Fresh\n") < stripAnsi(r.out).find("  >> curb-style\n")) << r.out;

  // Everything is there already: nothing added, a warning, the file written again.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // The mode was set back to 0644 just before, so the 0600 check below shows this rewrite also
  // resets permissions.
  r = voice({"install", url}, host.env());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out),
            "  ● No new personas added (all entries from " + url + " already exist or were invalid).\n");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each refusal exits 1 and leaves the personas file as it was: absent stays absent, and an
// existing file keeps its exact content.
TEST(VoiceInstall, RefusalsLeaveTheFileAlone) {
  PersonasHost host;
  FakeHttpServer plain;
  plain.respond("GET", "/voices.yml", 200, kDownload, "text/yaml");
  // Body of about 300 KiB, above the 262144-byte (256 KiB) limit quoted in the expected error.
  host.server.respond("GET", "/big.yml", 200, "personas: []\n#" + std::string(300 * 1024, 'x') + "\n", "text/yaml");
  host.server.redirect("GET", "/moved.yml", 302, plain.url() + "/voices.yml");
  host.server.respond("GET", "/voices.yml", 200, kDownload, "text/yaml");
  host.server.hang("GET", "/slow.yml");
  host.server.respond("GET", "/missing.yml", 404, "not here", "text/plain");

  VoiceRun voice;
  const std::string corrupt = "personas:\n  - name: mine\n    phrases: {start: [x]}\n  - [oops\n";
  struct Case {
    std::string address;
    std::string error;
    std::string existing;  // the personas file before and after; "" when there is none
    Env env;
  };
  const std::string https = host.server.url();
  const std::string file = voice.home.file(".brisko/voices.yml");
  const Case cases[] = {
      {plain.url() + "/voices.yml", "voice install: only https:// URLs allowed; got \"http\"", ""},
      {https + "/big.yml", "voice install: file exceeds 262144 bytes", ""},
      {https + "/moved.yml", "voice install: fetch failed: redirect to a non-HTTPS URL refused", ""},
      {https + "/missing.yml?token=SECRET", "voice install: HTTP 404 from " + https + "/missing.yml", ""},
      {https + "/voices.yml",
       "voice install: existing " + file + " cannot be parsed, so it was left unchanged: yaml: ", corrupt},
      {https + "/slow.yml",
       "voice install: fetch failed: request timed out after 300ms",
       "",
       {{"BRISKO_VOICE_INSTALL_TIMEOUT", "300ms"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Each case starts with no personas file and writes the prior content only when the case has
    // one.
    std::filesystem::remove(file);
    if (!c.existing.empty()) voice.home.write(".brisko/voices.yml", c.existing);
    Env env = host.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    RunResult r = voice({"install", c.address}, env);
    EXPECT_EQ(r.exitCode, 1);
    // Only the start is compared, since the parse error carries the YAML library's own text after
    // "yaml: ".
    EXPECT_TRUE(stripAnsi(r.out).starts_with("  ✗ " + c.error)) << r.out;
    // The query string, here holding "SECRET", is dropped from the URL quoted in error messages.
    EXPECT_FALSE(contains(r.out, "SECRET"));
    if (c.existing.empty()) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(voice.home.read(".brisko/voices.yml"), c.existing);
    }
  }
  // The plain server was never contacted, neither directly nor through the redirect, so both
  // refusals happen before any plain-HTTP connection.
  EXPECT_EQ(plain.requestCount(), 0u);

  RunResult r = voice({"install"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), "  ✗ voice install: usage: brisko voice install <https-url>\n");
  // Without the test certificate in the trust store the host is not trusted.
  r = voice({"install", https + "/voices.yml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(stripAnsi(r.out).starts_with("  ✗ voice install: fetch failed: TLS")) << r.out;
}

// A fake sox that writes a recording to the path it is given (argument 8).
void addSox(FakeBin& bin, int exitCode = 0) {
  bin.add("sox", FakeSpec{.exitCode = exitCode, .script = "printf 'RIFFfake-audio' > \"$8\""});
}

// Fake transcription service; env() merges extra pairs after the key and URL, and says() sets the
// JSON answer, replacing the previous one for the same route.
struct Groq {
  FakeHttpServer server;
  Env env(Env more = {}) const {
    Env e = {{"GROQ_API_KEY", "gsk-test"}, {"BRISKO_GROQ_URL", server.url()}};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  void says(const std::string& transcript) {
    server.respond("POST", "/v1/audio/transcriptions", 200, nlohmann::json{{"text", transcript}}.dump());
  }
};

// Four seconds is the length used when --seconds is absent or unreadable, as "abc" shows in
// ChecksComeBeforeRecording.
const std::string kListening4 = "  i Listening for 4s... speak now (Ctrl+C to cancel)\n";

// The listening line is printed first, then sox is looked up, then the key is checked; both
// failures exit 1 before any recording or transcription request.
TEST(VoiceListen, ChecksComeBeforeRecording) {
  VoiceRun voice;
  Groq groq;
  RunResult r = voice({"listen"}, groq.env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out),
            kListening4 + "  ✗ voice listen: sox not found on PATH (install: sudo apt-get install sox)\n");

  addSox(voice.bin);
  r = voice({"listen", "--seconds", "abc"}, {{"BRISKO_GROQ_URL", groq.server.url()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(stripAnsi(r.out), kListening4 + "  ✗ voice listen: GROQ_API_KEY required for Whisper transcription\n");
  EXPECT_TRUE(voice.bin.calls("sox").empty());
  EXPECT_EQ(groq.server.requestCount(), 0u);
}

TEST(VoiceListen, TranscribesAndOnlyAsks) {
  VoiceRun voice;
  addSox(voice.bin);
  Groq groq;
  groq.says("  please ship it  ");

  // The later --seconds=7 wins over "--seconds 0"; the transcript is trimmed, "Yes" confirms, and
  // the tool only prints the command to run.
  RunResult r = voice({"listen", "--seconds", "0", "--seconds=7"}, groq.env(), "Yes\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(stripAnsi(r.out),
            "  i Listening for 7s... speak now (Ctrl+C to cancel)\n"
            "  i Heard: \"please ship it\"\n"
            "  i Matched intent: deploy (confidence 100%)\n"
            "  Dispatch `brisko deploy`? [y/N]:   ✓ Run: brisko deploy\n"
            "  i (Confirmation-only mode for now — voice never auto-executes destructive ops.)\n");
  auto sox = voice.bin.calls("sox");
  ASSERT_EQ(sox.size(), 1u);
  const auto& a = sox[0].args;
  // Eleven arguments: default device, 16000 Hz, one channel, 16 bits, the output file in.wav
  // inside a temporary brisko-listen- folder, then trim 0 7 to stop after seven seconds.
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 7),
            (std::vector<std::string>{"-d", "-r", "16000", "-c", "1", "-b", "16"}));
  EXPECT_TRUE(std::filesystem::path(a[7]).parent_path().filename().string().starts_with("brisko-listen-")) << a[7];
  EXPECT_EQ(std::filesystem::path(a[7]).filename(), "in.wav");
  EXPECT_EQ(std::vector<std::string>(a.begin() + 8, a.end()), (std::vector<std::string>{"trim", "0", "7"}));
  // The temporary folder is removed once the transcript is in.
  EXPECT_FALSE(fs::exists(std::filesystem::path(a[7]).parent_path().string()));

  ASSERT_EQ(groq.server.requestCount(), 1u);
  const RecordedRequest req = groq.server.requests()[0];
  EXPECT_EQ(req.header("Authorization"), "Bearer gsk-test");
  const std::string type = req.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // Two form parts: the recording, sent as file in.wav with the bytes written by the fake sox, and
  // the model name.
  ASSERT_EQ(req.parts.size(), 2u);
  EXPECT_EQ(req.parts[0].name, "file");
  EXPECT_EQ(req.parts[0].filename, "in.wav");
  EXPECT_EQ(req.parts[0].content, "RIFFfake-audio");
  EXPECT_EQ(req.parts[1].name, "model");
  EXPECT_EQ(req.parts[1].filename, "");
  EXPECT_EQ(req.parts[1].content, "whisper-large-v3");

  struct Case {
    std::string transcript, answer, tail;
  };
  // "ship" matches deploy with 70% confidence and an empty line cancels; end of input also
  // cancels; "undo" selects rollback over the word "deploy"; for "run" nothing is dispatched and
  // no question is asked.
  const Case cases[] = {
      {"could you ship it today", "\n",
       "  i Matched intent: deploy (confidence 70%)\n  Dispatch `brisko deploy`? [y/N]:   ● Cancelled.\n"},
      {"Undo deploy now", "",
       "  i Matched intent: rollback (confidence 100%)\n  Dispatch `brisko rollback`? [y/N]:   ● Cancelled.\n"},
      {"run", "y\n", "  ● No known verb (deploy / rollback / status / run) detected. Nothing dispatched.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    groq.says(c.transcript);
    r = voice({"listen"}, groq.env(), c.answer);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stripAnsi(r.out), kListening4 + "  i Heard: \"" + c.transcript + "\"\n" + c.tail);
  }

  // Control characters in the transcript are shown escaped, so a tab prints as \t, and addresses
  // are redacted.
  groq.says("deploy to 10.0.0.1\tnow");
  r = voice({"listen"}, groq.env(), "n\n");
  EXPECT_TRUE(contains(stripAnsi(r.out), "  i Heard: \"deploy to [redacted-ip]\\tnow\"\n")) << r.out;
}

// Every failure after recording, from sox or from the transcription service, exits 1 with its
// message and still removes the temporary recording folder.
TEST(VoiceListen, FailuresRemoveTheRecording) {
  VoiceRun voice;
  Groq groq;
  groq.server.respond("POST", "/v1/audio/transcriptions", 500, "upstream exploded\x1b[2J", "text/plain");
  groq.server.hang("POST", "/slow/v1/audio/transcriptions");
  struct Case {
    std::string name;
    int soxExit;
    Env env;
    std::string error;
  };
  const Case cases[] = {
      {"sox fails", 2, groq.env(), "voice listen: sox capture: exit status 2"},
      {"groq 500", 0, groq.env(), "voice listen: groq 500: upstream exploded\\x1b[2J"},
      {"groq hangs",
       0,
       {{"GROQ_API_KEY", "k"},
        {"BRISKO_GROQ_URL", groq.server.url() + "/slow"},
        {"BRISKO_VOICE_TRANSCRIBE_TIMEOUT", "300ms"}},
       "voice listen: groq HTTP: request timed out after 300ms"},
      {"groq unreachable",
       0,
       {{"GROQ_API_KEY", "k"}, {"BRISKO_GROQ_URL", kClosedURL}},
       "voice listen: groq HTTP: connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-adding sox sets this case's exit code; counting calls first lets the check find this
    // run's call and its output path.
    addSox(voice.bin, c.soxExit);
    size_t before = voice.bin.calls("sox").size();
    RunResult r = voice({"listen", "--seconds=1"}, c.env);
    EXPECT_EQ(r.exitCode, 1);
    // The service's error body is quoted with control characters escaped, so ESC prints as \x1b.
    EXPECT_EQ(stripAnsi(r.out), "  i Listening for 1s... speak now (Ctrl+C to cancel)\n  ✗ " + c.error + "\n");
    auto sox = voice.bin.calls("sox");
    ASSERT_EQ(sox.size(), before + 1);
    EXPECT_FALSE(fs::exists(std::filesystem::path(sox.back().args.at(7)).parent_path().string()));
  }
}

// Fixture for `brisko run`: a two-commit repository whose second commit adds a path holding an IP
// address, a fake `say`, and PATH with the system folders so the pipeline can run real commands.
class RunVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    bin.add("say");
    repo.write("README.md", "hi\n");
    repo.commit("first");
    repo.write("deploy/10.0.0.9.txt", "x\n");
    repo.commit("second");
  }
  // Writes a one-stage, one-check brisko.yml whose check runs the given command.
  void pipeline(const std::string& command) {
    repo.write("brisko.yml",
               "stages:\n  - name: test\n    checks:\n      - name: unit\n        run: " + command + "\n");
  }
  RunResult run(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin(), "run");
    return runBrisko({.args = std::move(args),
                      .dir = repo.path(),
                      .env = std::move(env),
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }
  // The spoken text, the last argument of each `say` call, across every run of the fixture; each
  // call must start with "-v".
  std::vector<std::string> spoken() const {
    std::vector<std::string> out;
    for (const auto& c : bin.calls("say")) {
      EXPECT_EQ(c.args.at(0), "-v");
      out.push_back(c.args.back());
    }
    return out;
  }

  TempRepo repo;
  TempDir home{"brisko-home-"};
  FakeBin bin;
};

// A passing run speaks the start line and the pass line with the default voice; a run without
// --voice speaks nothing.
TEST_F(RunVoice, SpeaksTheStartAndTheResult) {
  pipeline("\"true\"");
  RunResult r = run({"--voice"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  auto lines = spoken();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(narratorSaid(kStart, lines[0])) << lines[0];
  EXPECT_TRUE(narratorSaid(kPass, lines[1])) << lines[1];
  EXPECT_EQ(bin.calls("say")[0].args[1], "Samantha");

  pipeline("\"false\"");
  r = run({"--voice"}, {{"BRISKO_VOICE", "grim-sysop"}});
  EXPECT_EQ(r.exitCode, 1);
  // Index 2 is the first call of the second run, which uses grim-sysop's voice Alex.
  EXPECT_EQ(bin.calls("say")[2].args[1], "Alex");
  ASSERT_EQ(spoken().size(), 4u);

  r = run({});
  EXPECT_EQ(spoken().size(), 4u);
}

// With BRISKO_VOICE_AI set to "1", a failing run makes two AI requests, one for the start and one
// for the deploy event carrying the redacted diff, and speaks each reply.
TEST_F(RunVoice, FailedRunWithAICommentaryJokesAboutTheDiff) {
  pipeline("\"false\"");
  Claude ai("Your diff broke it.");
  Env env = ai.env();
  env.emplace_back("BRISKO_VOICE_AI", "1");
  RunResult r = run({"--voice"}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(spoken(), (std::vector<std::string>{"Your diff broke it.", "Your diff broke it."}));
  auto reqs = ai.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(contains(reqs[0].body, "The pipeline event is: start. Give one line of commentary.")) << reqs[0].body;
  EXPECT_TRUE(contains(reqs[1].body, "The pipeline event is: deploy. Context: ")) << reqs[1].body;
  EXPECT_TRUE(contains(reqs[1].body, "deploy/[redacted-ip].txt")) << reqs[1].body;

  // "yes" is not one of the switch's values: canned lines, no AI request.
  ai.server.clearRequests();
  env.back().second = "yes";
  r = run({"--voice"}, env);
  EXPECT_EQ(ai.server.requestCount(), 0u);
  // Two earlier lines plus this run's start and fail lines make 4, and index 3 is the canned fail
  // line.
  ASSERT_EQ(spoken().size(), 4u);
  EXPECT_TRUE(narratorSaid(kFail, spoken()[3]));
}

// "true" also turns on AI commentary; all three requests time out after 2s, and only the canned
// start and fail lines are spoken, the timed-out joke adding nothing.
TEST_F(RunVoice, HangingAIFallsBackToCannedLines) {
  pipeline("\"false\"");
  FakeHttpServer stuck;
  stuck.hang("POST", "/v1/messages");
  RunResult r = run({"--voice"}, {{"ANTHROPIC_API_KEY", "sk"},
                                  {"BRISKO_ANTHROPIC_URL", stuck.url()},
                                  {"BRISKO_VOICE_AI", "true"},
                                  {"BRISKO_VOICE_AI_TIMEOUT", "2s"}});  // time for each request to arrive
  EXPECT_EQ(r.exitCode, 1);
  auto lines = spoken();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(narratorSaid(kStart, lines[0]));
  EXPECT_TRUE(narratorSaid(kFail, lines[1]));
  // The start line, the joke about the diff, then the fail line: each gave up in time.
  EXPECT_EQ(stuck.requestCount(), 3u);
}

}  // namespace
}  // namespace brisko::testkit
