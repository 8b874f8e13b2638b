/*
 * Helpers the runner readers share: readableFolder turns the walker's folder into a
 * repository-relative one or refuses it, inside names a file in it, and makeLines and
 * withoutComment prepare Makefile and justfile lines before they are parsed.
 */
#include "migrate/repository_reading.h"

#include "base/paths.h"
#include "base/strings.h"
#include "migrate/repository_files.h"
#include "migrate/shell_scan.h"

namespace brisko::migrate {

namespace runs {

std::optional<std::string> readableFolder(std::string_view folder) {
  if (folder.empty()) return std::string();
  // A home, absolute or variable folder can't be read through the view, so it gives nothing rather
  // than the top.
  if (folder.starts_with('~') || folder.starts_with('/') || folder.starts_with('$')) return std::nullopt;
  std::string rel = repositoryPath(folder);
  // Only "" stands for the top; a folder that repositoryPath reduces to nothing or "." is refused.
  if (rel.empty() || rel == ".") return std::nullopt;
  return rel;
}

std::string inside(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fs::joinPath(folder, name);
}

std::vector<std::string> makeLines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  for (std::string_view raw : splitLines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A recipe line continued: make takes the recipe tab off the next line too.
    if (!line.empty() && raw.starts_with('\t')) raw.remove_prefix(1);
    if (continuesLine(raw)) {
      // The continued line loses its last character and gains a space: "a \" followed by "<tab>b"
      // gives "a  b".
      line += raw.substr(0, raw.size() - 1);
      line += ' ';
      continue;
    }
    line += raw;
    out.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) out.push_back(std::move(line));
  return out;
}

std::string_view withoutComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash skips the character after it, so an escaped "#" stays in the line.
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

}  // namespace runs

}  // namespace brisko::migrate
