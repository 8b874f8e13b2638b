// A read-only view of the repository a CI file belongs to: what the converters read when a
// step runs one of the repository's own files (a make target, a package script, a shell
// script) or clones the repository again, so that a line is judged by what it runs rather
// than by its name. Converters read the repository only through this view, which their
// callers give them; without one (a file converted on its own) they judge by names.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

class RepositoryFiles {
 public:
  virtual ~RepositoryFiles() = default;

  // The text of the file at path, relative to the repository's top folder ("Makefile",
  // "scripts/ci.sh"); nothing when there is none, it is no regular file, it is larger than
  // kMaxFileSize, or the path leads outside the repository.
  virtual std::optional<std::string> read(std::string_view path) const = 0;

  // The URLs of the repository's own remotes, as its git configuration names them.
  virtual std::vector<std::string> remoteURLs() const = 0;

  // Files larger than this are not read: a Makefile or a script is a few KiB.
  static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;
};

// The files below a folder on disk, the repository's top folder. A path is never followed
// out of it, not even through a symbolic link; what was read is kept for the next ask.
class FolderFiles : public RepositoryFiles {
 public:
  explicit FolderFiles(std::string root) : root_(std::move(root)) {}

  std::optional<std::string> read(std::string_view path) const override;
  std::vector<std::string> remoteURLs() const override;

 private:
  std::string root_;
  mutable std::map<std::string, std::optional<std::string>, std::less<>> read_;
};

// Files given as texts, by path; for conversions of text that holds its own files.
class TextFiles : public RepositoryFiles {
 public:
  TextFiles() = default;
  explicit TextFiles(std::map<std::string, std::string, std::less<>> files, std::vector<std::string> remotes = {})
      : files_(std::move(files)), remotes_(std::move(remotes)) {}

  std::optional<std::string> read(std::string_view path) const override;
  std::vector<std::string> remoteURLs() const override { return remotes_; }

 private:
  std::map<std::string, std::string, std::less<>> files_;
  std::vector<std::string> remotes_;
};

// A path as the view takes it: relative to the top, cleaned, "/"-separated; empty when it
// is absolute or leaves the top ("../x").
std::string repositoryPath(std::string_view path);

}  // namespace brisko::migrate
