// The database clients' commands that drop or empty a database (dropsDatabase). A job's
// services are started by its CI system beside it; a local run starts none, so what such a
// command reaches here is whatever serves that address on this machine: most often the
// developer's own databases. Creating databases, users and tables stays live, as test
// suites set up that way.
#include <re2/re2.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/machine_wide_kinds.h"
#include "migrate/repository_files.h"

namespace brisko::migrate {

namespace {

bool dropsInSql(std::string_view sql) {
  static const RE2 kDrop(R"((?i)\bdrop\s+(database|schema)\b)");
  return RE2::PartialMatch(sql, kDrop);
}

bool dropsInMongo(std::string_view code) {
  static const RE2 kDrop(R"(\.\s*dropDatabase\s*\()");
  return RE2::PartialMatch(code, kDrop);
}

// The values of the options (the next word, after "=" in a long one, the rest of a short
// one's word: -e"DROP ...").
std::vector<std::string> optionTexts(const CommandWords& words, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    for (std::string_view name : names) {
      if (w == name && i + 1 < words.size()) {
        out.push_back(words[i + 1]);
      } else if (name.starts_with("--") && w.starts_with(name) && w.size() > name.size() && w[name.size()] == '=') {
        out.emplace_back(w.substr(name.size() + 1));
      } else if (!name.starts_with("--") && name.size() == 2 && w.size() > 2 && w.starts_with(name)) {
        out.emplace_back(w.substr(2));
      }
    }
  }
  return out;
}

// What the command is given on its standard input, and the file it reads there or names
// by an option, where the repository's files hold it.
std::vector<std::string> clientInput(const CommandWords& words, const CommandPlace& place,
                                 std::initializer_list<std::string_view> fileOptions) {
  std::vector<std::string> out(place.input.begin(), place.input.end());
  std::vector<std::string> files = optionTexts(words, fileOptions);
  if (!place.inputFile.empty()) files.emplace_back(place.inputFile);
  for (const std::string& file : files) {
    const std::string path = repositoryPath(inFolder(place.folder, file));
    if (place.files == nullptr || path.empty()) continue;
    if (std::optional<std::string> text = place.files->read(path)) out.push_back(std::move(*text));
  }
  return out;
}

bool hasWordLower(const CommandWords& words, std::initializer_list<std::string_view> names) {
  return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) { return isOneOf(lower(w), names); });
}

}  // namespace

bool dropsDatabase(const CommandWords& words, const CommandPlace& place) {
  const std::string program = programName(words[0]);
  auto any = [](const std::vector<std::string>& texts, bool (*drops)(std::string_view)) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return drops(t); });
  };
  if (program == "dropdb") return !hasWordLower(words, {"--help", "--version", "-v", "-?"});
  if (program == "mysqladmin") return hasWordLower(words, {"drop"});
  if (program == "redis-cli") {
    // Its command: the first word after its options, or each line of its input.
    std::vector<std::string> commands;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].starts_with('-')) {
        commands.push_back(words[i]);
        break;
      }
      if (isOneOf(words[i], {"-h", "-p", "-s", "-a", "-u", "-r", "-i", "-n", "-d", "-D", "--user", "--pass"})) ++i;
    }
    for (const std::string& text : place.input) {
      for (std::string_view line : splitLines(text)) commands.push_back(firstField(line));
    }
    return std::any_of(commands.begin(), commands.end(),
                       [](const std::string& c) { return isOneOf(lower(c), {"flushall", "flushdb"}); });
  }
  if (program == "psql") {
    return any(optionTexts(words, {"-c", "--command"}), dropsInSql) ||
           any(clientInput(words, place, {"-f", "--file"}), dropsInSql);
  }
  if (program == "mysql" || program == "mariadb") {
    return any(optionTexts(words, {"-e", "--execute"}), dropsInSql) || any(clientInput(words, place, {}), dropsInSql);
  }
  if (program == "sqlite3") {
    std::vector<std::string> sql = optionTexts(words, {"-cmd"});
    sql.insert(sql.end(), words.begin() + 1, words.end());
    return any(sql, dropsInSql) || any(clientInput(words, place, {}), dropsInSql);
  }
  if (program == "mongosh" || program == "mongo") {
    return any(optionTexts(words, {"--eval"}), dropsInMongo) ||
           any(clientInput(words, place, {"-f", "--file"}), dropsInMongo);
  }
  return false;
}

namespace machine_wide_kinds {

bool databaseDropped(const MachineWideRow&, const CommandWords& words, const CommandPlace& place) {
  return dropsDatabase(words, place);
}

}  // namespace machine_wide_kinds

}  // namespace brisko::migrate
