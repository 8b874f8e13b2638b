// One marketplace action as a stage entry: the reference checks, the canonical URL
// check, the line reader, the input merge, the entry text and its place in a pipeline
// file.
#include "importers/marketplace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "config/config.h"
#include "support/kit.h"

namespace brisko::importers {

namespace {

using testkit::TempDir;

TEST(MarketplaceRef, AcceptedReferences) {
  struct Case {
    std::string arg;
    actionRef want;
  };
  const std::string owner39(39, 'a');
  const Case cases[] = {
      {"actions/setup-node@v4", {"actions", "setup-node", "", "v4"}},
      {"github/codeql-action/init@v3", {"github", "codeql-action", "init", "v3"}},
      {" o/r/a/b@main ", {"o", "r", "a/b", "main"}},
      {"o/r@v1.2.3-rc_1", {"o", "r", "", "v1.2.3-rc_1"}},
      {owner39 + "/r@main", {owner39, "r", "", "main"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto got = parseMarketplaceRef(c.arg);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Owner, c.want.Owner);
    EXPECT_EQ(got->Repo, c.want.Repo);
    EXPECT_EQ(got->Subpath, c.want.Subpath);
    EXPECT_EQ(got->Ref, c.want.Ref);
  }
}

TEST(MarketplaceRef, RefusedReferences) {
  // The argument as typed, and as the message quotes it.
  const std::pair<std::string, std::string> unrecognized[] = {
      {"actions/setup-node", "\"actions/setup-node\""}, {"actions/setup-node@", "\"actions/setup-node@\""},
      {"@v4", "\"@v4\""},   {"actions@v4", "\"actions@v4\""}, {"", "\"\""}, {"  ", "\"  \""},
      {"o/r @main", "\"o/r @main\""}, {"o/r@ma\tin", "\"o/r@ma\\tin\""}};
  for (const auto& [arg, quoted] : unrecognized) {
    auto got = parseMarketplaceRef(arg);
    ASSERT_FALSE(got.has_value()) << arg;
    EXPECT_EQ(got.error().message(), "unrecognized action ref " + quoted + " — expected owner/repo@ref");
  }
  const std::string rejected[] = {"my_org/tool@main", "o/../x@main", "o/r@feature/x", "o/r/a//b@main", "o/r/./a@main",
                                  "o/r/a/@main",     std::string(40, 'a') + "/r@main", "-o/r@main", "o-/r@main",
                                  "o/r@..",          "o/r@v1..2", "o/r@a%2e", "o/r/%2e%2e@main", "./r@main",
                                  "o/...@main",      "o//r@main", "o/r@-x",
                                  "o/r@x@main"};  // split at the last "@": "@" is no repository character
  for (const std::string& arg : rejected) {
    auto got = parseMarketplaceRef(arg);
    ASSERT_FALSE(got.has_value()) << arg;
    EXPECT_EQ(got.error().message(), "rejected action ref \"" + arg + "\" — invalid characters or traversal");
  }
}

TEST(MarketplaceURL, CanonicalCheck) {
  auto def = http::parseUrl("https://raw.githubusercontent.com");
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(canonicalRawURL("https://raw.githubusercontent.com/actions/setup-node/v4/action.yml", *def),
            "https://raw.githubusercontent.com/actions/setup-node/v4/action.yml");
  for (std::string_view bad : {
           "http://raw.githubusercontent.com/a/b/c/action.yml",       // the https rule
           "https://raw.githubusercontent.com:8443/a/b/c/action.yml",  // no port
           "https://evil.example/a/b/c/action.yml",
           "https://raw.githubusercontent.com.evil.example/a/b/c/action.yml",
           "https://user@raw.githubusercontent.com/a/b/c/action.yml",
           "https://raw.githubusercontent.com/a/b/c/action.yml?x=1",
           "https://raw.githubusercontent.com/a/b/c/action.yml#f",
           "https://raw.githubusercontent.com/a//b/action.yml",
           "https://raw.githubusercontent.com/a/../b/action.yml",
           "https://raw.githubusercontent.com/a/./b/action.yml",
           "https://raw.githubusercontent.com/a/b/..",
           "https://raw.githubusercontent.com/a/%2E%2e/action.yml",
           "https://raw.githubusercontent.com/a/b c/action.yml",
           "https://raw.githubusercontent.com",
       }) {
    EXPECT_FALSE(canonicalRawURL(bad, *def).has_value()) << bad;
  }
  // A configured base (a test server, a mirror) sets scheme, host, port and path prefix.
  auto local = http::parseUrl("http://127.0.0.1:8080/raw");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(canonicalRawURL("http://127.0.0.1:8080/raw/o/r/v1/action.yml", *local),
            "http://127.0.0.1:8080/raw/o/r/v1/action.yml");
  EXPECT_FALSE(canonicalRawURL("http://127.0.0.1:8081/raw/o/r/v1/action.yml", *local).has_value());
  EXPECT_FALSE(canonicalRawURL("http://127.0.0.1:8080/other/o/r/v1/action.yml", *local).has_value());
}

TEST(MarketplaceReader, NameInputsAndFields) {
  actionMeta m = parseMarketplaceYaml(
      "name: 'Setup Node.js environment'\n"
      "description: x\n"
      "inputs:\n"
      "  node-version:\n"
      "    description: 'Version: like 20'\n"
      "    default: \"20\"\n"
      "  cache:\n"
      "\tdescription: tabs count as two blanks\n"
      "    required: TRUE\n"
      "   three-blanks:\n"
      "    default: x\n"
      "      nested: ignored key\n"
      "  cache:\n"  // declared again: the later declaration wins
      "    required: false\n"
      "outputs:\n"
      "  node-version:\n"
      "    default: not an input\n"
      "name: \"Later name\"\n");
  EXPECT_EQ(m.Name, "Later name");
  ASSERT_EQ(m.Inputs.size(), 3u);
  EXPECT_EQ(m.Inputs[0].name, "cache");
  EXPECT_FALSE(m.Inputs[0].required);
  EXPECT_EQ(m.Inputs[1].name, "node-version");
  EXPECT_EQ(m.Inputs[1].def, "20");
  EXPECT_EQ(m.Inputs[2].name, "three-blanks");
  EXPECT_EQ(m.Inputs[2].def, "x");
  EXPECT_TRUE(m.Warnings.empty());

  actionMeta none = parseMarketplaceYaml("name: docker thing\nruns:\n  using: docker\n");
  EXPECT_TRUE(none.Inputs.empty());
  EXPECT_EQ(none.Warnings, std::vector<std::string>{
                               "action declares no inputs — may be a Docker/JS action without documented parameters"});

  actionMeta required = parseMarketplaceYaml("inputs:\n  token:\n    required: true\n");
  ASSERT_EQ(required.Inputs.size(), 1u);
  EXPECT_TRUE(required.Inputs[0].required);
}

TEST(MarketplaceInputs, FlagsAndMerge) {
  auto given = parseInputFlags({"cache=npm", "noequals", "=x", "empty=", "a=b=c", "cache=yarn", "extra=1"});
  EXPECT_EQ(given, (std::map<std::string, std::string>{{"a", "b=c"}, {"cache", "yarn"}, {"empty", ""}, {"extra", "1"}}));

  std::vector<marketplaceInput> inputs = {
      {"cache", false, ""}, {"empty", false, "d"}, {"node-version", false, "20"}, {"plain", false, ""},
      {"token", true, ""},  {"with-default", true, "x"}};
  std::vector<std::string> warnings;
  auto values = mergeInputDefaults(inputs, given, warnings);
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{
                        {"cache", "yarn"}, {"empty", ""}, {"node-version", "20"}, {"with-default", "x"}}));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"required input \"token\" has no default — supply --input token=<value>"});
}

TEST(MarketplaceEntry, RenderAndQuoting) {
  actionRef ref{"actions", "setup-node", "", "v4"};
  EXPECT_EQ(renderMarketplaceStage(ref, "Setup Node.js environment", {{"cache", "npm"}, {"node-version", "20"}}),
            "- name: setup-node-js-environment\n"
            "  uses: actions/setup-node@v4\n"
            "  with:\n"
            "    cache: 'npm'\n"
            "    node-version: '20'\n");
  EXPECT_EQ(renderMarketplaceStage({"github", "codeql-action", "init", "v3"}, "", {}),
            "- name: codeql-action\n  uses: github/codeql-action/init@v3\n");
  EXPECT_EQ(renderMarketplaceStage(ref, "!!!", {}), "- name: \n  uses: actions/setup-node@v4\n");
  // An input name that is not plain is quoted as a key.
  EXPECT_EQ(renderMarketplaceStage(ref, "x", {{"a: b", "v"}}),
            "- name: x\n  uses: actions/setup-node@v4\n  with:\n    \"a: b\": 'v'\n");

  EXPECT_EQ(quoteYamlScalar("lts/*"), "\"lts/*\"");
  EXPECT_EQ(quoteYamlScalar(""), "\"\"");
  EXPECT_EQ(quoteYamlScalar("a-b_c.d/e"), "'a-b_c.d/e'");
  for (std::string_view value : {"C:\\tools", "say \"hi\"", "two\nlines", "lts/*", "", "tab\there"}) {
    auto node = yaml::parse("k: " + quoteYamlScalar(value));
    ASSERT_TRUE(node.has_value()) << value;
    EXPECT_EQ(node->get("k")->value, value);
  }
  EXPECT_EQ(safeName("  Hello, World!! 2 "), "hello-world-2");
}

// ---- placing the entry in a file ----

const std::string kEntry = "- name: setup-node\n  uses: actions/setup-node@v4\n  with:\n    node-version: '20'\n";

std::vector<std::string> stageNames(const std::string& path) {
  auto p = config::Load(path);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  std::vector<std::string> out;
  if (p) {
    for (const auto& s : p->Stages) out.push_back(s.Name);
  }
  return out;
}

TEST(MarketplaceAppend, NewAndEmptyFiles) {
  TempDir d;
  ASSERT_TRUE(appendStageToFile(d.file("new.yml"), kEntry).has_value());
  EXPECT_EQ(d.read("new.yml"), "stages:\n" + std::string("  - name: setup-node\n    uses: actions/setup-node@v4\n    "
                                                          "with:\n      node-version: '20'\n"));
  struct stat st{};
  ASSERT_EQ(::stat(d.file("new.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  for (std::string_view start : {"", "\n\n", "# only a comment", "\"on\": [push]\n"}) {
    d.write("f.yml", start);
    ASSERT_TRUE(appendStageToFile(d.file("f.yml"), kEntry).has_value()) << start;
    EXPECT_EQ(stageNames(d.file("f.yml")), std::vector<std::string>{"setup-node"}) << d.read("f.yml");
    EXPECT_TRUE(d.read("f.yml").starts_with(start));
  }
}

TEST(MarketplaceAppend, EndsTheStageListAtItsIndentation) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the expected file after the append
  };
  const std::string indented = "  - name: setup-node\n    uses: actions/setup-node@v4\n    with:\n      node-version: '20'\n";
  const Case cases[] = {
      {"written by migrate",
       "\"on\":\n  - push\n\nstages:\n  - name: build\n    checks:\n      - name: build-1\n        run: make\n",
       "\"on\":\n  - push\n\nstages:\n  - name: build\n    checks:\n      - name: build-1\n        run: make\n" +
           indented},
      {"stages not last",
       "stages:\n  - name: build\n    checks:\n      - make\n\n# deploys\ndeploy:\n  - name: x\n    run: echo\n",
       "stages:\n  - name: build\n    checks:\n      - make\n" + indented +
           "\n# deploys\ndeploy:\n  - name: x\n    run: echo\n"},
      {"entries at the left margin", "stages:\n- name: a\nchecks:\n  - lint\n",
       "stages:\n- name: a\n" + kEntry + "checks:\n  - lint\n"},
      {"no final line feed", "stages:\n  - name: a", "stages:\n  - name: a\n" + indented},
      {"empty flow list", "stages: []  # none yet\non: [push]\n",
       "stages: # none yet\n" + indented + "on: [push]\n"},
      {"key without value", "stages:\non: [push]\n", "stages:\n" + indented + "on: [push]\n"},
      {"a second document follows", "stages:\n  - name: a\n---\nsecond: doc\n",
       "stages:\n  - name: a\n" + indented + "---\nsecond: doc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("brisko.yml", c.text);
    auto before = config::Load(d.file("brisko.yml"));
    ASSERT_TRUE(before.has_value());
    auto st = appendStageToFile(d.file("brisko.yml"), kEntry);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(d.read("brisko.yml"), c.want);
    auto after = config::Load(d.file("brisko.yml"));
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->Stages.size(), before->Stages.size() + 1);
    EXPECT_EQ(after->Stages.back().Name, "setup-node");
  }
}

TEST(MarketplaceAppend, FilesThatCannotTakeTheEntryAreLeftUnchanged) {
  struct Case {
    std::string text;
    std::string error;  // a part of the message
  };
  const Case cases[] = {
      {"stages: [\n", "does not load (left unchanged)"},
      {"stages:\n  - name: a\nstages:\n  - name: b\n", "does not load (left unchanged)"},
      {"stages: [{name: a}]\n", "not a block list"},
      {"stages: ~\n", "could not take the entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir d;
    d.write("p.yml", c.text);
    auto st = appendStageToFile(d.file("p.yml"), kEntry);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find(c.error), std::string::npos) << st.error().message();
    EXPECT_EQ(d.read("p.yml"), c.text);
  }
  TempDir d;
  ASSERT_TRUE(fs::mkdirAll(d.file("dir.yml")).has_value());
  EXPECT_FALSE(appendStageToFile(d.file("dir.yml"), kEntry).has_value());
}

}  // namespace
}  // namespace brisko::importers
