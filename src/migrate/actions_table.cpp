#include "migrate/tables.h"

namespace brisko::migrate {

// Checkout, tool set-up, caches and artifacts: the local run works in the developer's own
// working copy with the developer's own tools.
std::span<const std::string_view> droppedActions() {
  static constexpr std::string_view kRows[] = {
      "actions/checkout",     "actions/setup-node", "actions/setup-python",    "actions/setup-go",
      "actions/setup-java",   "actions/cache",      "actions/upload-artifact", "actions/download-artifact",
  };
  return kRows;
}

std::span<const MappedAction> mappedActions() {
  static constexpr MappedAction kRows[] = {
      {"docker/build-push-action", "docker build -t $IMAGE . && docker push $IMAGE"},
      {"docker/login-action", "echo $DOCKER_PASSWORD | docker login -u $DOCKER_USERNAME --password-stdin"},
      {"aws-actions/configure-aws-credentials", "# AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"},
      {"google-github-actions/auth", "# GCP auth: set GOOGLE_APPLICATION_CREDENTIALS"},
      {"azure/login", "# Azure auth: set AZURE_CREDENTIALS"},
      {"cloudflare/wrangler-action", "npx wrangler deploy"},
      {"quorvint/vercel-action", "npx vercel --prod"},
      {"netlify/actions", "npx netlify deploy --prod"},
  };
  return kRows;
}

}  // namespace brisko::migrate
