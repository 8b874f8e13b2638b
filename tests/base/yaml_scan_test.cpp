// The flow-nesting pre-check against yaml-cpp itself: it must never see less nesting than
// the reader then builds, and brackets that are text must not count.
#include <gtest/gtest.h>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/yaml.h"
#include "base/yaml_scan.h"

namespace brisko::yaml::detail {
namespace {

// The deepest nesting of bracketed flow collections among the events yaml-cpp emits before it
// finishes or fails. ("[a: b]" also yields a flow mapping, without a bracket of its own.)
class FlowDepthProbe final : public YAML::EventHandler {
 public:
  explicit FlowDepthProbe(const std::string& text) : text_(text) {}
  int deepest = 0;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value s) override {
    open(m, s, '[');
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value s) override {
    open(m, s, '{');
  }
  void OnMapEnd() override { close(); }

 private:
  // "{a: b}: c" inside a flow collection opens an implicit mapping whose mark is its key's
  // bracket too; one bracket counts once.
  void open(const YAML::Mark& m, YAML::EmitterStyle::value style, char bracket) {
    bool flow = style == YAML::EmitterStyle::Flow && m.pos >= 0 && static_cast<std::size_t>(m.pos) < text_.size() &&
                text_[m.pos] == bracket;
    for (int pos : open_) flow = flow && pos != m.pos;
    stack_.push_back(flow);
    if (flow) {
      open_.push_back(m.pos);
      deepest = std::max(deepest, static_cast<int>(open_.size()));
    }
  }
  void close() {
    if (stack_.back()) open_.pop_back();
    stack_.pop_back();
  }

  const std::string& text_;
  std::vector<bool> stack_;  // per open collection: whether it counts
  std::vector<int> open_;    // positions of the counted brackets
};

int readerDepth(const std::string& text) {
  FlowDepthProbe probe(text);
  try {
    std::istringstream in(text);
    YAML::Parser parser(in);
    parser.HandleNextDocument(probe);  // the reader takes the first document only
  } catch (const std::exception&) {
  }
  return probe.deepest;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Brackets inside plain, quoted and block scalars, comments and tags are text; after
// indicators, properties and at the start of lines they open collections.
TEST(YamlFlowDepth, TellsTextFromCollections) {
  const std::string b = repeat("[", 101);
  struct Case {
    std::string name;
    std::string text;
    int depth;
  };
  const std::vector<Case> cases = {
      {"plain scalar with \" - \" before the brackets", "run: echo x - " + b + "\n", 0},
      {"plain scalar in a sequence", "- echo x - " + b + "\n", 0},
      {"continuation line of a plain scalar", "run: echo x\n  - " + b + "\n", 0},
      {"continuation after an anchor, indented past it", "- &a b\n   " + b + "\n", 0},
      {"quoted scalars", "a: '" + b + "'\nb: \"" + b + "\\\"" + b + "\"\n", 0},
      {"block scalar", "script: |\n  " + b + "\n  done\nlist:\n  - run: >\n      " + b + "\n", 0},
      {"comment", "a: b # " + b + "\n# " + b + "\n", 0},
      {"verbatim tag", "a: !<x" + b.substr(0, 5) + "> c\n", 0},
      {"flow collections", "k: [a, \"]\", [b, {c: [d]}]]\n", 4},
      {"flow after a key", "k: [[[x]]]\n", 3},
      {"flow after properties", "k: &a !t [[x]]\n", 2},
      {"flow on the line after an anchor", "- &a\n  [[x]]\n", 2},
      {"flow after a document marker", "--- [[x]]\n", 2},
      {"flow after a block scalar ends", "k: |\n  text\n[[[x]]]\n", 3},
      {"plain scalar ends at a less indented line", "- a\n- [[x]]\n", 2},
      {"a bracket right after a tag opens a collection", "k: !a[[x]]\n", 2},
      {"unclosed brackets still count", "k: " + b, 101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maxFlowDepth(c.text, 1000).depth, c.depth) << c.name;
  }
  // The line of the first bracket past the limit.
  EXPECT_EQ(checkFlowDepth("a: 1\nb: [[[[x]]]]\n", 3).error().message(), "yaml: line 2: exceeded max depth of 3");
  EXPECT_TRUE(checkFlowDepth("a: 1\nb: [[[x]]]\n", 3).has_value());
}

TEST(YamlFlowDepth, NeverBelowWhatTheReaderBuilds) {
  // Pieces that change how yaml-cpp tokenizes: indicators, quotes, block scalars,
  // properties, comments, document markers and indentation.
  const std::vector<std::string> pieces = {
      "[", "]", "{", "}", ",", "\"", "'", "- ", "? ", ": ", ":", "-", "#", " #", "\n", "\n  ", "\n    ", "\n ",
      " ", "a", "b c", "&x ", "*x ", "!t ", "!", "!a[", "|", ">", "|2", "|-", "---", "...", "\t", "\\", "%", "\r\n",
      "k: ", "x:", "''", "\\\"", "!<a>", "&y", "?", "\n- ", "\n  - ", " - [", "k: |\n", "  text", "\n   ",
      "\r", "é", "-\n", "%YAML 1.2\n", "!!str ", "*",
  };
  std::uint64_t seed = std::getenv("BRISKO_FUZZ_SEED") ? std::strtoull(std::getenv("BRISKO_FUZZ_SEED"), nullptr, 10)
                                                      : 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const int rounds = std::getenv("BRISKO_FUZZ_ROUNDS") ? std::atoi(std::getenv("BRISKO_FUZZ_ROUNDS")) : 20000;
  int mismatches = 0;
  for (int r = 0; r < rounds && mismatches < 10; ++r) {
    std::string doc;
    int n = 1 + static_cast<int>(next() % 32);
    for (int k = 0; k < n; ++k) doc += pieces[next() % pieces.size()];
    int want = readerDepth(doc);
    FlowDepth got = maxFlowDepth(doc, 1000);
    if (got.depth < want) {
      ++mismatches;
      ADD_FAILURE() << "pre-check " << got.depth << " < reader " << want << " for " << ::testing::PrintToString(doc);
    }
  }
}

}  // namespace
}  // namespace brisko::yaml::detail
