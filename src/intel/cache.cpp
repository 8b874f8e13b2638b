/*
 * Binds a cache to a file path and merges that file's JSON object into the optional entry table.
 * Load adds or overwrites keys in place, so entries present before the call stay unless the file
 * names them or sets entries to null.
 */
#include "intel/cache.h"

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"

namespace brisko::intel {

Cache NewCache(std::string path) {
  Cache c;
  c.path_ = std::move(path);
  c.Entries.emplace();
  return c;
}

Status Cache::Load() {
  auto text = fs::readFile(path_);
  if (!text) return std::unexpected(text.error());
  auto doc = json::parseOrdered(*text);
  if (!doc) return std::unexpected(Error::wrap(path_, doc.error()));
  // A file holding just null is success and changes nothing.
  if (doc->is_null()) return ok();
  if (!doc->is_object()) return fail(path_ + ": not a JSON object");

  Status st = ok();
  // Member names match in any letter case, as the usual JSON decoding of a record does.
  for (const auto& [key, value] : doc->items()) {
    if (!equalFold(key, "entries")) continue;
    if (value.is_null()) {
      Entries.reset();
      continue;
    }
    if (!value.is_object()) {
      st = fail(path_ + ": entries is not an object");
      continue;
    }
    if (!Entries) Entries.emplace();
    for (const auto& [k, v] : value.items()) {
      if (v.is_string()) {
        (*Entries)[k] = v.get<std::string>();
      } else {
        (*Entries)[k] = "";
        // A null value reads as "" without error. Decoding goes on after any error, and only the
        // last error is returned.
        if (!v.is_null()) st = fail(path_ + ": entry " + k + " is not a text");
      }
    }
  }
  return st;
}

}  // namespace brisko::intel
