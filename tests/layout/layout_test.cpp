// The component graph of src/CMakeLists.txt against the sources: a component includes
// headers only of itself and of the components it declares, so the declared graph is the
// real one (and stays acyclic where it says so).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  static const std::regex call(R"(brisko_component\s*\(([^)]*)\))");
  static const std::regex word(R"([A-Za-z0-9_:]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
    std::string args = (*it)[1];
    std::vector<std::string> words;
    for (auto w = std::sregex_iterator(args.begin(), args.end(), word); w != std::sregex_iterator(); ++w) {
      words.push_back(w->str());
    }
    if (words.empty()) continue;
    auto& deps = out[words[0]];
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with("brisko_")) deps.insert(words[i].substr(7));
    }
  }
  return out;
}

// The components whose headers the sources of src/<component>/ include, each with the
// first file that does.
std::map<std::string, std::string> includedComponents(const std::string& component,
                                                      const std::set<std::string>& all) {
  static const std::regex include(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::directory_iterator(kSrc + "/" + component)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::istringstream in(readFile(e.path().string()));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, include) && all.contains(m[1]) && m[1] != component) {
        out.emplace(m[1], e.path().filename().string());
      }
    }
  }
  return out;
}

TEST(Layout, EveryComponentIncludesOnlyWhatItDeclares) {
  const auto declared = declaredComponents(readFile(kSrc + "/CMakeLists.txt"));
  ASSERT_GT(declared.size(), 20u) << "src/CMakeLists.txt no longer reads as expected";
  ASSERT_TRUE(declared.contains("base"));
  std::set<std::string> names;
  for (const auto& [name, deps] : declared) names.insert(name);
  for (const auto& [name, deps] : declared) {
    EXPECT_TRUE(stdfs::is_directory(kSrc + "/" + name)) << name;
    for (const auto& d : deps) EXPECT_TRUE(names.contains(d)) << name << " declares an unknown component " << d;
    for (const auto& [used, file] : includedComponents(name, names)) {
      EXPECT_TRUE(deps.contains(used)) << "src/" << name << "/" << file << " includes " << used
                                       << "/ but brisko_" << name << " does not declare brisko_" << used;
    }
  }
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
