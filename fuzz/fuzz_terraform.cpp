// Terraform-defined pipeline extractor: its HCL-subset reader never crashes or hangs on
// any file, and each pipeline it reports comes from a resource block of the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "migrate/terraform.h"

namespace {

// One folder for the whole run, holding the input both as a .tf file and as the .tfvars
// file that variable names are looked up in; removed at exit.
char gFolder[] = "/tmp/brisko-fuzz-tf-XXXXXX";

void removeFolder() {
  for (const char* name : {"/main.tf", "/terraform.tfvars"}) ::unlink((std::string(gFolder) + name).c_str());
  ::rmdir(gFolder);
}

const std::string& folder() {
  static const std::string dir = [] {
    if (::mkdtemp(gFolder) == nullptr) std::abort();
    std::atexit(removeFolder);
    return std::string(gFolder);
  }();
  return dir;
}

void writeFile(const std::string& path, std::string_view content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  writeFile(folder() + "/main.tf", input);
  writeFile(folder() + "/terraform.tfvars", input);
  brisko::migrate::TerraformPipelineResult r = brisko::migrate::ConvertTerraformPipeline(folder());
  for (const brisko::migrate::ExtractedPipeline& p : r.Pipelines) {
    if (!p.RawHCL.starts_with("resource")) {
      std::fprintf(stderr, "pipeline from a block that is no resource:\n%s\n", p.RawHCL.c_str());
      std::abort();
    }
  }
  return 0;
}
