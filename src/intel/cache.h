// Reader of the code-intelligence cache, the project file .brisko/cache.json: a JSON
// object whose "entries" member maps texts to texts. Nothing in the program writes it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.h"

namespace brisko::intel {

class Cache {
 public:
  // The entry table; nullopt when the file's "entries" value is null, so that readers
  // can tell an explicit null from a missing or empty table.
  std::optional<std::map<std::string, std::string>> Entries;

  const std::string& path() const { return path_; }

  // Reads the file and adds its entries. A missing or unreadable file or invalid JSON
  // is returned as an error and leaves Entries unchanged; an entries member of the wrong
  // type is an error that keeps what was decoded (a non-text value reads as "").
  Status Load();

 private:
  friend Cache NewCache(std::string path);
  std::string path_;
};

// A cache for the file at path with an empty entry table; reads nothing.
Cache NewCache(std::string path);

}  // namespace brisko::intel
