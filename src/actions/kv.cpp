/*
 * Turns comma-separated command-line pairs and KEY=VAL files into ordered tables. Both share
 * putPair, so keys and values are trimmed and a later duplicate key replaces an earlier one.
 */
#include "actions/actions.h"
#include "base/fs.h"
#include "base/strings.h"

namespace brisko::actions {

namespace {

// Cuts at the first sep and stores the trimmed key and value; false without sep.
bool putPair(Table& out, std::string_view piece, char sep) {
  const size_t at = piece.find(sep);
  if (at == std::string_view::npos) return false;
  // Cuts at the first sep, so "A = x=y" stores "A" -> "x=y". A piece starting with sep stores an
  // empty key.
  out[std::string(trimUnicodeSpace(piece.substr(0, at)))] = std::string(trimUnicodeSpace(piece.substr(at + 1)));
  return true;
}

}  // namespace

Table parseKV(std::string_view text, char sep) {
  Table out;
  // There is no quoting, so a comma always splits: "A=1,B=2" gives {A:1, B:2}.
  for (const std::string& raw : split(text, ',')) {
    std::string_view piece = trimUnicodeSpace(raw);
    if (!piece.empty()) putPair(out, piece, sep);
  }
  return out;
}

Result<Table> readKVFile(const std::string& path) {
  auto data = fs::readFile(path);
  if (!data) return fail(data.error());
  Table out;
  for (std::string_view raw : splitLines(*data)) {
    std::string_view line = trimUnicodeSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    // A line without "=" makes putPair return false and is skipped.
    putPair(out, line, '=');
  }
  return out;
}

}  // namespace brisko::actions
