/*
 * Turns each target's settings into the argument list of its platform tool, runs it through run(),
 * and labels the result with the target's key through as(). setting() treats an empty value as
 * absent and fills in defaults, and missing() builds the failure for a required setting that is
 * absent, before anything runs. The multi-step runners (S3, Docker, Terraform, Pulumi) use each
 * step's Success to decide which later steps run, and they report only one step's result.
 */
#include "deploy/runners.h"

#include <string_view>
#include <utility>
#include <vector>

namespace brisko::deploy {

namespace {

// The setting's value; dflt when it is absent or empty.
std::string setting(const Vars& vars, const std::string& name, std::string_view dflt = {}) {
  auto it = vars.find(name);
  // With no dflt, an absent or empty setting gives "", which the runners test to decide whether it
  // was required or optional.
  if (it == vars.end() || it->second.empty()) return std::string(dflt);
  return it->second;
}

// Nothing ran: a required setting is missing.
Result missing(std::string_view key, std::string_view message) {
  // Success stays false and URL stays empty, so the result reads as a deploy that did not run,
  // with the message as its output.
  Result r;
  r.Target = std::string(key);
  r.Output = std::string(message);
  return r;
}

// run leaves Target empty; this fills it in and keeps Success, Output and URL as the tool produced
// them.
Result as(std::string_view key, Result r) {
  r.Target = std::string(key);
  return r;
}

}  // namespace

Result cfPages(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  // With neither setting, the command is "npx wrangler pages deploy dist --project-name app".
  const std::string distDir = setting(vars, "CF_DIST_DIR", "dist");
  const std::string project = setting(vars, "CF_PROJECT", "app");
  return as("cloudflare-pages",
            run(ctx, dir, vars, "npx", {"wrangler", "pages", "deploy", distDir, "--project-name", project}));
}

Result cfWorkers(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  // No settings are read; wrangler finds its configuration in dir.
  return as("cloudflare-workers", run(ctx, dir, vars, "npx", {"wrangler", "deploy"}));
}

Result cfWorkersStaging(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  return as("cloudflare-workers", run(ctx, dir, vars, "npx", {"wrangler", "deploy", "--env", "staging"}));
}

Result awsECS(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "aws-ecs";
  const std::string cluster = setting(vars, "AWS_ECS_CLUSTER");
  const std::string service = setting(vars, "AWS_ECS_SERVICE");
  // Because an empty value counts as absent, AWS_ECS_CLUSTER="" is reported as missing and aws is
  // never started.
  if (cluster.empty() || service.empty()) return missing(key, "AWS_ECS_CLUSTER and AWS_ECS_SERVICE required");
  return as(key, run(ctx, dir, vars, "aws",
                     {"ecs", "update-service", "--cluster", cluster, "--service", service, "--force-new-deployment"}));
}

Result awsLambda(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "aws-lambda";
  const std::string function = setting(vars, "AWS_LAMBDA_FUNCTION");
  if (function.empty()) return missing(key, "AWS_LAMBDA_FUNCTION required");
  const std::string zip = setting(vars, "AWS_LAMBDA_ZIP", "function.zip");
  return as(key, run(ctx, dir, vars, "aws",
                     {"lambda", "update-function-code", "--function-name", function, "--zip-file", "fileb://" + zip}));
}

Result awsS3(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "aws-s3";
  const std::string bucket = setting(vars, "AWS_S3_BUCKET");
  if (bucket.empty()) return missing(key, "AWS_S3_BUCKET required");
  const std::string srcDir = setting(vars, "AWS_S3_SRC_DIR", "dist");
  // With --delete, objects in the bucket that are not in srcDir are removed.
  Result sync = run(ctx, dir, vars, "aws", {"s3", "sync", srcDir, "s3://" + bucket, "--delete"});
  // The cache invalidation is a courtesy: the files are up whatever it answers.
  const std::string distribution = setting(vars, "AWS_CLOUDFRONT_ID");
  // The invalidation runs only after a sync succeeds, and its result is dropped, so the reported
  // result is always the sync's.
  if (sync.Success && !distribution.empty()) {
    run(ctx, dir, vars, "aws", {"cloudfront", "create-invalidation", "--distribution-id", distribution, "--paths", "/*"});
  }
  return as(key, std::move(sync));
}

Result gcpCloudRun(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "gcp-cloud-run";
  const std::string service = setting(vars, "GCP_SERVICE");
  const std::string image = setting(vars, "GCP_IMAGE");
  if (service.empty() || image.empty()) return missing(key, "GCP_SERVICE and GCP_IMAGE required");
  // GCP_REGION is optional; absent or empty, it defaults to us-central1.
  const std::string region = setting(vars, "GCP_REGION", "us-central1");
  return as(key, run(ctx, dir, vars, "gcloud",
                     {"run", "deploy", service, "--image", image, "--region", region, "--platform", "managed",
                      "--allow-unauthenticated"}));
}

Result gcpAppEngine(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  return as("gcp-app-engine", run(ctx, dir, vars, "gcloud", {"app", "deploy", "--quiet", "--promote"}));
}

Result azureApp(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "azure-app-service";
  const std::string app = setting(vars, "AZURE_APP_NAME");
  const std::string group = setting(vars, "AZURE_RESOURCE_GROUP");
  if (app.empty() || group.empty()) return missing(key, "AZURE_APP_NAME and AZURE_RESOURCE_GROUP required");
  // The archive is always deploy.zip in dir; no setting changes it.
  return as(key, run(ctx, dir, vars, "az",
                     {"webapp", "deploy", "--name", app, "--resource-group", group, "--type", "zip", "--src-path",
                      "deploy.zip"}));
}

Result docker(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  const std::string file = setting(vars, "COMPOSE_FILE", "docker-compose.yml");
  // Nothing may be running yet, so "down" failing says nothing about the deploy.
  run(ctx, dir, vars, "docker-compose", {"-f", file, "down"});
  // The output of "down" is discarded; only the result of "up -d" is reported.
  return as("docker", run(ctx, dir, vars, "docker-compose", {"-f", file, "up", "-d"}));
}

Result k8s(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  // The default manifest is the k8s/ folder; kubectl applies every manifest in it.
  return as("kubernetes", run(ctx, dir, vars, "kubectl", {"apply", "-f", setting(vars, "K8S_MANIFEST", "k8s/")}));
}

Result vercel(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  return as("vercel", run(ctx, dir, vars, "npx", {"vercel", "--prod", "--yes"}));
}

Result railway(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  return as("railway", run(ctx, dir, vars, "railway", {"up"}));
}

Result fly(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  return as("fly", run(ctx, dir, vars, "flyctl", {"deploy", "--now"}));
}

Result render(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "render";
  const std::string hook = setting(vars, "RENDER_DEPLOY_HOOK_URL");
  // A missing hook returns the guidance message without starting curl.
  if (hook.empty()) {
    return missing(key, "RENDER_DEPLOY_HOOK_URL required (Render dashboard \xe2\x86\x92 service \xe2\x86\x92 Settings "
                        "\xe2\x86\x92 Deploy Hook)");
  }
  // With -f, curl exits non-zero when the hook answers with an HTTP error, so Success reflects the
  // hook's answer. The hook address is a plain argument here, which is why it is also listed among
  // the Render credentials.
  return as(key, run(ctx, dir, vars, "curl", {"-fsS", "-X", "POST", hook}));
}

Result netlify(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  return as("netlify", run(ctx, dir, vars, "npx",
                           {"netlify", "deploy", "--prod", "--dir", setting(vars, "NETLIFY_DIST_DIR", "dist")}));
}

Result sshDeploy(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "ssh";
  const std::string host = setting(vars, "SSH_HOST");
  const std::string path = setting(vars, "SSH_PATH");
  if (host.empty() || path.empty()) return missing(key, "SSH_HOST and SSH_PATH required");
  // The "./" source sends the contents of dir into path, and --delete removes remote files that
  // are absent locally. Example: host "web1" and path "/srv/app" give the destination
  // "web1:/srv/app".
  return as(key, run(ctx, dir, vars, "rsync", {"-avz", "--delete", "./", host + ":" + path}));
}

Result terraform(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "terraform";
  // Every step runs with tfEnv(vars) rather than vars, so the process's TF_VAR_* values still
  // reach terraform when a non-empty vars would otherwise replace the whole environment.
  const Vars env = tfEnv(vars);
  Result init = run(ctx, dir, env, "terraform", {"init", "-input=false"});
  // A failed init is reported as the result, and workspace, plan and apply are skipped.
  if (!init.Success) return as(key, std::move(init));
  // Only TF_WORKSPACE from vars triggers selection; a TF_WORKSPACE that tfEnv takes from this
  // process reaches terraform only through its environment.
  if (const std::string workspace = setting(vars, "TF_WORKSPACE"); !workspace.empty()) {
    // A workspace that cannot be selected is taken to be new; if creating it fails too,
    // plan reports the real problem.
    if (!run(ctx, dir, env, "terraform", {"workspace", "select", workspace}).Success) {
      // The result of "workspace new" is ignored.
      run(ctx, dir, env, "terraform", {"workspace", "new", workspace});
    }
  }
  Result plan = run(ctx, dir, env, "terraform", {"plan", "-input=false"});
  // Apply runs only after plan succeeds; its result is the one reported.
  if (!plan.Success) return as(key, std::move(plan));
  return as(key, run(ctx, dir, env, "terraform", {"apply", "-auto-approve", "-input=false"}));
}

Result cloudFormation(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "cloudformation";
  const std::string stack = setting(vars, "AWS_STACK_NAME");
  if (stack.empty()) return missing(key, "AWS_STACK_NAME required");
  // Both capabilities follow a single --capabilities option, and the template defaults to
  // template.yaml.
  std::vector<std::string> args = {"cloudformation", "deploy", "--template-file",
                                   setting(vars, "AWS_TEMPLATE_FILE", "template.yaml"),
                                   "--stack-name", stack, "--capabilities", "CAPABILITY_IAM", "CAPABILITY_NAMED_IAM"};
  // The region is passed only when it is set; otherwise the aws tool chooses it.
  if (const std::string region = setting(vars, "AWS_REGION"); !region.empty()) {
    args.insert(args.end(), {"--region", region});
  }
  if (const std::string params = setting(vars, "AWS_PARAMS_FILE"); !params.empty()) {
    args.insert(args.end(), {"--parameter-overrides", "file://" + params});
  }
  return as(key, run(ctx, dir, vars, "aws", args));
}

Result pulumi(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "pulumi";
  if (const std::string stack = setting(vars, "PULUMI_STACK"); !stack.empty()) {
    Result select = run(ctx, dir, vars, "pulumi", {"stack", "select", stack});
    // A stack that cannot be selected stops the run before "up", which would otherwise act on
    // whatever stack is currently selected.
    if (!select.Success) return as(key, std::move(select));
  }
  return as(key, run(ctx, dir, vars, "pulumi", {"up", "--yes", "--non-interactive"}));
}

Result ansible(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  std::vector<std::string> args;
  if (const std::string inventory = setting(vars, "ANSIBLE_INVENTORY"); !inventory.empty()) {
    // An inventory is passed only when it is set.
    args.insert(args.end(), {"-i", inventory});
  }
  // The playbook is always the last argument, defaulting to playbook.yml.
  args.push_back(setting(vars, "ANSIBLE_PLAYBOOK", "playbook.yml"));
  return as("ansible", run(ctx, dir, vars, "ansible-playbook", args));
}

Result bicep(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "bicep";
  const std::string group = setting(vars, "AZURE_RESOURCE_GROUP");
  if (group.empty()) return missing(key, "AZURE_RESOURCE_GROUP required");
  std::vector<std::string> args = {"deployment", "group", "create", "--resource-group", group, "--template-file",
                                   setting(vars, "AZURE_BICEP_TEMPLATE", "main.bicep")};
  if (const std::string params = setting(vars, "AZURE_BICEP_PARAMS"); !params.empty()) {
    args.insert(args.end(), {"--parameters", params});
  }
  if (const std::string name = setting(vars, "AZURE_DEPLOYMENT_NAME"); !name.empty()) {
    args.insert(args.end(), {"--name", name});
  }
  // The parameters and the deployment name are added only when set, after the template argument.
  return as(key, run(ctx, dir, vars, "az", args));
}

Result azureFunctions(const ContextPtr& ctx, const std::string& dir, const Vars& vars) {
  constexpr std::string_view key = "azure-functions";
  const std::string app = setting(vars, "AZURE_FUNCTION_APP");
  if (app.empty()) return missing(key, "AZURE_FUNCTION_APP required (Function App name)");
  // The func tool's publish command takes the app name as a positional word, which is why
  // AZURE_FUNCTION_APP is among the refused-if-dash settings.
  std::vector<std::string> args = {"azure", "functionapp", "publish", app};
  if (const std::string group = setting(vars, "AZURE_RESOURCE_GROUP"); !group.empty()) {
    args.insert(args.end(), {"--resource-group", group});
  }
  // Only the two spellings the tool knows; anything else leaves the choice to the tool.
  if (const std::string build = setting(vars, "AZURE_FUNCTION_BUILD"); build == "local" || build == "remote") {
    args.insert(args.end(), {"--build", build});
  }
  return as(key, run(ctx, dir, vars, "func", args));
}

}  // namespace brisko::deploy
