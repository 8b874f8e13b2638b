// The component graph of src/CMakeLists.txt against the sources: a component includes
// headers only of itself and of the components it declares, so the declared graph is the
// real one (and stays acyclic where it says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "support/kit.h"

namespace brisko::testkit {
namespace {

namespace stdfs = std::filesystem;

const std::string kSrc = std::string(BRISKO_SOURCE_DIR) + "/src";

// brisko_component(<name> DEPS ...) calls: each component's declared brisko_* components.
std::map<std::string, std::set<std::string>> declaredComponents(const std::string& cmake) {
  std::string text;
  std::istringstream in(cmake);
  for (std::string line; std::getline(in, line);) {
    text += line.substr(0, line.find('#')) + "\n";  // comments removed
  }
  std::map<std::string, std::set<std::string>> out;
  static const RE2 call(R"(brisko_component\s*\(([^)]*)\))");
  static const RE2 word(R"(([A-Za-z0-9_:]+))");
  re2::StringPiece rest(text);
  std::string args;
  while (RE2::FindAndConsume(&rest, call, &args)) {
    std::vector<std::string> words;
    re2::StringPiece argsLeft(args);
    for (std::string w; RE2::FindAndConsume(&argsLeft, word, &w);) words.push_back(w);
    if (words.empty()) continue;
    auto& deps = out[words[0]];
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with("brisko_")) deps.insert(words[i].substr(7));
    }
  }
  return out;
}

// The command layer sits on top of every component: it is not declared through
// brisko_component, and no component may include its headers.
constexpr const char* kCommandLayer = "cmd";

// What the sources of src/<component>/ include wrongly, one sentence per file and
// include: a header of a component the component does not declare, or any header of the
// command layer.
std::vector<std::string> includeViolations(const std::string& src,
                                           const std::map<std::string, std::set<std::string>>& declared) {
  static const RE2 include(R"re(^\s*#\s*include\s*"(([A-Za-z0-9_]+)/[^"]*)")re");
  std::set<std::string> known{kCommandLayer};
  for (const auto& [name, deps] : declared) known.insert(name);
  std::vector<std::string> out;
  for (const auto& [component, deps] : declared) {
    std::vector<stdfs::path> files;
    for (const auto& e : stdfs::directory_iterator(src + "/" + component)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".cpp" || ext == ".h") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const stdfs::path& path : files) {
      const std::string where = "src/" + component + "/" + path.filename().string();
      std::istringstream in(readFile(path.string()));
      for (std::string line; std::getline(in, line);) {
        std::string header, used;
        if (!RE2::PartialMatch(line, include, &header, &used)) continue;
        if (used == component || !known.contains(used)) continue;
        if (used == kCommandLayer) {
          out.push_back(where + " includes \"" + header +
                        "\": only the command layer (src/cmd/) and main may include its headers");
        } else if (!deps.contains(used)) {
          out.push_back(where + " includes \"" + header + "\" but brisko_" + component +
                        " does not declare brisko_" + used);
        }
      }
    }
  }
  return out;
}

// Components kept clear of others, directly or through what they declare: the converters
// are text in, text out, so they reach neither the terminal nor the detectors nor the
// generator; the routes that print, prompt and fetch live in importers.
struct KeptApart {
  const char* component;
  const char* other;
};
constexpr KeptApart kKeptApart[] = {{"migrate", "cli"}, {"migrate", "detect"}, {"migrate", "generate"}};

// One sentence per kept-apart pair that the declared graph joins.
std::vector<std::string> keptApartViolations(const std::map<std::string, std::set<std::string>>& declared) {
  std::vector<std::string> out;
  for (const KeptApart& k : kKeptApart) {
    std::set<std::string> reached;
    std::vector<std::string> todo{k.component};
    while (!todo.empty()) {
      std::string c = todo.back();
      todo.pop_back();
      auto it = declared.find(c);
      if (it == declared.end()) continue;
      for (const std::string& d : it->second) {
        if (reached.insert(d).second) todo.push_back(d);
      }
    }
    if (reached.contains(k.other)) {
      out.push_back(std::string("brisko_") + k.component + " reaches brisko_" + k.other);
    }
  }
  return out;
}

TEST(Layout, EveryComponentIncludesOnlyWhatItDeclares) {
  const auto declared = declaredComponents(readFile(kSrc + "/CMakeLists.txt"));
  ASSERT_GT(declared.size(), 20u) << "src/CMakeLists.txt no longer reads as expected";
  ASSERT_TRUE(declared.contains("base"));
  ASSERT_FALSE(declared.contains(kCommandLayer)) << "the command layer is not a component";
  ASSERT_TRUE(stdfs::is_directory(kSrc + "/" + kCommandLayer));
  std::set<std::string> names;
  for (const auto& [name, deps] : declared) names.insert(name);
  for (const auto& [name, deps] : declared) {
    EXPECT_TRUE(stdfs::is_directory(kSrc + "/" + name)) << name;
    for (const auto& d : deps) EXPECT_TRUE(names.contains(d)) << name << " declares an unknown component " << d;
  }
  for (const std::string& v : includeViolations(kSrc, declared)) ADD_FAILURE() << v;
}

TEST(Layout, ComponentsThatReachUpOrSidewaysAreNamed) {
  TempDir dir;
  dir.write("cmd/agent.h", "#pragma once\n");
  dir.write("base/fs.h", "#pragma once\n#include <string>\n#include \"base/strings.h\"\n");
  dir.write("base/fs.cpp", "#include \"base/fs.h\"\n  #  include \"cmd/agent.h\"\n#include \"detect/detect.h\"\n");
  dir.write("detect/scan.cpp", "#include \"base/fs.h\"\n#include \"unknown/x.h\"\n");
  dir.write("detect/notes.txt", "#include \"cmd/agent.h\"\n");
  const std::map<std::string, std::set<std::string>> declared{{"base", {}}, {"detect", {"base"}}};
  EXPECT_EQ(includeViolations(dir.path(), declared),
            (std::vector<std::string>{
                "src/base/fs.cpp includes \"cmd/agent.h\": only the command layer (src/cmd/) and main may include "
                "its headers",
                "src/base/fs.cpp includes \"detect/detect.h\" but brisko_base does not declare brisko_detect"}));
}

TEST(Layout, TheConvertersStayClearOfTheTerminalDetectorsAndGenerator) {
  const auto declared = declaredComponents(readFile(kSrc + "/CMakeLists.txt"));
  ASSERT_TRUE(declared.contains("migrate"));
  EXPECT_EQ(keptApartViolations(declared), std::vector<std::string>{});
}

TEST(Layout, AConverterThatReachesTheTerminalOrDetectorsIsNamed) {
  const std::map<std::string, std::set<std::string>> declared{
      {"base", {}}, {"cli", {"base"}}, {"detect", {"base"}}, {"config", {"base"}},
      {"generate", {"detect", "cli", "base"}}, {"migrate", {"config", "generate", "base"}}};
  EXPECT_EQ(keptApartViolations(declared),
            (std::vector<std::string>{"brisko_migrate reaches brisko_cli", "brisko_migrate reaches brisko_detect",
                                      "brisko_migrate reaches brisko_generate"}));
  const std::map<std::string, std::set<std::string>> pure{
      {"base", {}}, {"config", {"base"}}, {"migrate", {"config", "base"}}};
  EXPECT_EQ(keptApartViolations(pure), std::vector<std::string>{});
}

TEST(Layout, TheParserReadsDeclarations) {
  const auto declared = declaredComponents(
      "# brisko_component(commented DEPS brisko_x)\n"
      "brisko_component(a DEPS brisko_base dep_fmt)\n"
      "brisko_component(b DEPS brisko_a  # why\n  brisko_base Threads::Threads)\n");
  EXPECT_EQ(declared, (std::map<std::string, std::set<std::string>>{{"a", {"base"}}, {"b", {"a", "base"}}}));
}

}  // namespace
}  // namespace brisko::testkit
