// The CI services the advisor compares against.
#include <array>

#include "agents/advisor.h"

namespace brisko::agents {

namespace {

// The fields follow Competitor's order, ending with the auto-detect, multi-platform, agent-server
// and cloud-only flags; every row here has the first three flags false.
constexpr std::array<Competitor, 6> kCompetitors{{
    {"GitHub Actions", 0.008, "30+ min", "YAML", "GitHub only", false, false, false, true},
    {"GitLab CI", 0.008, "30+ min", "YAML", "GitLab only", false, false, false, true},
    {"CircleCI", 0.006, "30+ min", "YAML", "GitHub, Bitbucket", false, false, false, true},
    {"Jenkins", 0.01, "Hours", "Groovy", "Self-hosted", false, false, false, false},
    {"Travis CI", 0.012, "30+ min", "YAML", "GitHub", false, false, false, true},
    {"Buildkite", 0.015, "30+ min", "YAML", "All", false, false, false, false},
}};

}  // namespace

// The span views the namespace-scope array, so it stays valid for the whole program.
std::span<const Competitor> competitorTable() { return kCompetitors; }

}  // namespace brisko::agents
