// The tables of deploy-target selection.
#include "generate/deploy_pick.h"

namespace brisko::generate {

namespace {

// Keys are matched against the typed answer in askDeployTarget, where "9" prompts for a command.
// Rows with an empty Command produce no target.
constexpr deployOption kDeployOptions[] = {
    {"1", "Cloudflare Workers/Pages", "npx wrangler deploy"},
    {"2", "Vercel", "npx vercel --prod"},
    {"3", "Netlify", "npx netlify deploy --prod"},
    {"4", "Fly.io", "fly deploy"},
    {"5", "Railway", "railway up"},
    {"6", "AWS (Serverless)", "npx serverless deploy"},
    {"7", "Docker", "docker compose up -d --build"},
    {"8", "Kubernetes", "kubectl apply -f k8s/"},
    {"9", "Custom command", ""},
    {"0", "Skip (no deploy)", ""},
};

// Compared exactly with a detected Platform. These targets start unchecked in the picker.
constexpr std::string_view kNotPreselected[] = {"make", "docker", "script", "docker-compose"};

}  // namespace

std::span<const deployOption> deployOptions() { return kDeployOptions; }
std::span<const std::string_view> notPreselectedPlatforms() { return kNotPreselected; }

}  // namespace brisko::generate
