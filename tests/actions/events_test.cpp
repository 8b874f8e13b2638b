// Turning act's output lines into step events: the classifier and the line reader.
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "base/gotext.h"

namespace brisko::actions {
namespace {

using Strings = std::vector<std::string>;

// Each message goes through classifyMessage alone. The rows show that matching ignores case and
// any leading emoji or spaces, that "run" must be followed by a space ("running" stays a log), and
// that a match is needed to leave the log kind, so the empty string and "docker pull" both stay
// logs.
TEST(Classify, MessageRules) {
  struct Case {
    const char* message;
    std::string_view kind;
  };
  const Case cases[] = {
      {"  \u2705  Success - Main Run tests", KindStepSuccess},
      {"SUCCESS - post step", KindStepSuccess},
      // The first rule that matches decides.
      {"Success - step was not skipped", KindStepSuccess},
      {"\u274c  Failure - Main build", KindStepFailure},
      {"failure - x", KindStepFailure},
      {"\u23ed  Skipping step", KindStepSkipped},
      {"step Skipped", KindStepSkipped},
      {"\u2b50 Run Main echo", KindStepStart},
      {"run tests", KindStepStart},
      {"running", KindLog},  // "run " needs its space
      {"\U0001F3C1  Job succeeded", KindJobComplete},
      {"Job failed", KindJobComplete},
      {"", KindLog},
      {"docker pull image=node:20", KindLog},
  };
  // The message is streamed on failure so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(classifyMessage(c.message), c.kind) << c.message;
}

// classify takes a whole line. Anything that is not a JSON object whose read keys have the right
// types, including a wrong-typed job, becomes a log event whose Message and Raw are the line
// unchanged, spaces kept.
TEST(Classify, Lines) {
  struct Case {
    const char* name;
    std::string line;
    Event want;
  };
  // t is the expected Time of the full object below; value() requires the parse to succeed.
  const auto t = gotext::parseRFC3339("2024-05-06T07:08:09.5Z").value();
  // In the fallbacks row, jobID and stepID fill Job and Step when job and step are absent or null.
  // raw_output replaces msg as Message and also decides the kind, so "hello" gives a log even
  // though msg starts with Run. A time that does not parse leaves Time at its default.
  const Case cases[] = {
      {"plain text keeps its spaces", "   | npm test", {.Kind = "log", .Message = "   | npm test", .Raw = "   | npm test"}},
      {"blank", "  ", {.Kind = "log", .Message = "  ", .Raw = "  "}},
      {"broken JSON", "{\"msg\": ", {.Kind = "log", .Message = "{\"msg\": ", .Raw = "{\"msg\": "}},
      {"not an object", "[1]", {.Kind = "log", .Message = "[1]", .Raw = "[1]"}},
      {"a key of the wrong type", R"({"msg":"Run x","job":3})",
       {.Kind = "log", .Message = R"({"msg":"Run x","job":3})", .Raw = R"({"msg":"Run x","job":3})"}},
      {"fallbacks", R"({"jobID":"b","stepID":"2","msg":"⭐ Run Main x","raw_output":"hello\n","time":"yesterday","job":null})",
       {.Kind = "log", .Job = "b", .Step = "2", .Message = "hello\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event got = classify(c.line);
    Event want = c.want;
    // Rows that leave Raw empty expect Raw to be the input line itself.
    if (want.Raw.empty()) want.Raw = c.line;
    EXPECT_EQ(got, want);
  }

  // Keys that are not read may hold anything.
  Event full = classify(
      R"({"time":"2024-05-06T07:08:09.5Z","level":"info","msg":"  ✅  Success - Main test","job":"build","jobID":"b","step":"Main test","stepID":"1","stage":"Main","other":[1,2]})");
  // Job comes from job rather than jobID, and Step from step rather than stepID, when both are
  // present. An unread key holding an array does not turn the line into a log.
  EXPECT_EQ(full.Kind, KindStepSuccess);
  EXPECT_EQ(full.Time, t);
  EXPECT_EQ(full.Level, "info");
  EXPECT_EQ(full.Job, "build");
  EXPECT_EQ(full.Step, "Main test");
  EXPECT_EQ(full.Stage, "Main");
  EXPECT_EQ(full.Message, "  ✅  Success - Main test");
}

// Feeds the pieces to ParseStream and collects the events it sends.
std::vector<Event> parse(Strings pieces) {
  // next indexes the piece to hand out. The reader returns nullopt once every piece is given, and
  // that ends the stream.
  size_t next = 0;
  auto events = ParseStream([&pieces, &next]() -> std::optional<std::string> {
    if (next == pieces.size()) return std::nullopt;
    return pieces[next++];
  });
  std::vector<Event> out;
  while (auto ev = events->receive()) out.push_back(std::move(*ev));
  return out;
}

// Collects Raw of each event in order, so line splitting is compared without kinds.
Strings raws(const std::vector<Event>& events) {
  Strings out;
  for (const auto& e : events) out.push_back(e.Raw);
  return out;
}

// An empty piece adds nothing, and a line may span pieces. A "\r" directly before "\n" is dropped
// even when the two arrive in different pieces, but a lone "\r" mid-line stays ("c\rd"). A final
// line without a line feed still counts, empty lines yield events, and bytes such as NUL and 0xff
// pass through untouched.
TEST(ParseStream, SplitsLines) {
  struct Case {
    const char* name;
    Strings pieces;
    Strings want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one piece", {"a\nb\n"}, {"a", "b"}},
      {"lines across pieces", {"he", "llo\nwor", "", "ld\n"}, {"hello", "world"}},
      {"carriage returns", {"a\r\nb\r", "\nc\rd\n"}, {"a", "b", "c\rd"}},
      {"last line without a line feed", {"a\nlast"}, {"a", "last"}},
      {"empty lines count", {"\n\nx"}, {"", "", "x"}},
      {"binary", {std::string("\0\xff\x01\n", 4)}, {std::string("\0\xff\x01", 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(raws(parse(c.pieces)), c.want) << c.name;
}

TEST(ParseStream, StopsAtAnOverlongLine) {
  // One byte over kMaxLineSize. The reader stops at this line instead of splitting it.
  const std::string big(kMaxLineSize + 1, 'x');
  // In one piece or in many, the lines before it come through and nothing after it.
  EXPECT_EQ(raws(parse({"first\n" + big + "\nafter\n"})), Strings{"first"});
  Strings pieces{"first\n"};
  // Pieces of 65536 bytes make the line grow past the limit across calls, so the limit must be
  // checked on the accumulated line, not per piece.
  for (size_t i = 0; i < big.size(); i += 65536) pieces.push_back(big.substr(i, 65536));
  pieces.push_back("\nafter\n");
  EXPECT_EQ(raws(parse(pieces)), Strings{"first"});
  // A line of exactly the limit is read.
  const std::string limit(kMaxLineSize, 'y');
  // Exactly kMaxLineSize is accepted, and reading goes on to "after".
  auto ok = parse({limit + "\nafter"});
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].Raw.size(), kMaxLineSize);
  EXPECT_EQ(ok[1].Raw, "after");
}

TEST(ParseStream, WaitsForTheReceiver) {
  // More lines than the channel holds: the reader waits, nothing is lost or reordered.
  std::string text;
  Strings want;
  for (int i = 0; i < 500; ++i) {
    want.push_back(std::to_string(i));
    text += want.back() + "\n";
  }
  // sent makes the reader hand out the whole text once, then nullopt. mutable lets sent change
  // between calls.
  auto events = ParseStream([sent = false, text]() mutable -> std::optional<std::string> {
    if (sent) return std::nullopt;
    sent = true;
    return text;
  });
  EXPECT_EQ(events->capacity(), kEventBuffer);
  // The pause lets the reader fill the channel and block before anything is received. got must
  // still match want in full and in order.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Strings got;
  while (auto ev = events->receive()) got.push_back(ev->Raw);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace brisko::actions
