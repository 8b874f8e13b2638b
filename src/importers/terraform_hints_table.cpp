// The ranks of the deploy platforms a Terraform-declared pipeline can map to.
#include "importers/terraform_hints.h"

namespace brisko::importers {

namespace {

struct RankRow {
  std::string_view platform;
  int rank;
};

constexpr RankRow kTfDeployRanks[] = {
    {"aws-codebuild", 1},
    {"aws-s3", 2},
    {"aws-ecs", 3},
    {"aws-codedeploy", 3},
};

}  // namespace

int tfDeployRank(std::string_view platform) {
  for (const auto& row : kTfDeployRanks) {
    if (row.platform == platform) return row.rank;
  }
  return 0;
}

}  // namespace brisko::importers
