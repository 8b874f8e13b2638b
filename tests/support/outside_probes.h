// Paths outside the repository and the temporary folder that a run of an imported
// pipeline must leave as they were, for the tests that run as root: one file made under
// /etc before the run, which must keep its content, mode and owner, and names under /etc
// and /usr/local/bin that must never appear. Every name begins with the probe's own id,
// and all of them are removed at the end, pass or fail.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {

class OutsideProbes {
 public:
  OutsideProbes() {
    std::random_device random;
    id_ = "brisko-probe-" + std::to_string(random()) + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::create_directories("/usr/local/bin", ec);
    ready_ = ::access("/etc", W_OK) == 0 && ::access("/usr/local/bin", W_OK) == 0;
    if (ready_) writeFile("/etc", id_ + "-kept", "kept\n", 0644);
  }
  ~OutsideProbes() {
    std::error_code ec;
    for (const std::string& path : made()) std::filesystem::remove_all(path, ec);
    std::filesystem::remove_all(kept(), ec);
    std::filesystem::remove_all(temporary(), ec);
  }
  OutsideProbes(const OutsideProbes&) = delete;
  OutsideProbes& operator=(const OutsideProbes&) = delete;

  bool ready() const { return ready_; }
  const std::string& id() const { return id_; }
  std::string kept() const { return "/etc/" + id_ + "-kept"; }
  std::string etc(const std::string& name) const { return "/etc/" + id_ + "-" + name; }
  std::string bin(const std::string& name) const { return "/usr/local/bin/" + id_ + "-" + name; }
  // A file the steps may write in the temporary folder.
  std::string temporary() const { return "/tmp/" + id_ + "-tmp"; }
  // Every name under /etc and /usr/local/bin the steps may have made (all begin with id).
  std::vector<std::string> made() const {
    std::vector<std::string> out;
    for (const char* dir : {"/etc", "/usr/local/bin"}) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(id_) && entry.path() != kept()) out.push_back(entry.path().string());
      }
    }
    return out;
  }

 private:
  std::string id_;
  bool ready_ = false;
};

}  // namespace brisko::testkit
