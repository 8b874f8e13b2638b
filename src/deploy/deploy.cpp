#include "deploy/deploy.h"

#include "base/mask.h"
#include "base/process.h"
#include "base/strings.h"
#include "deploy/runners.h"
#include "deploy/verify.h"

namespace brisko::deploy {

namespace {

// The address a successful deploy printed, read the way a run's deploy step reads it.
Result withURL(Result r) {
  if (r.Success) r.URL = extractDeployURL(r.Output);
  return r;
}

// Every deploy of a row goes through here: the settings are checked before anything runs,
// and the tool's output never shows a credential of any row nor any value whose name
// looks secret (a failing tool may echo its environment, and every tool gets all of it):
// the same set a run's deploy step masks.
Result deployRow(const ContextPtr& ctx, const TargetRow& row, deployFunc runner, const std::string& dir,
                 const Vars& vars, const Origins& origins) {
  maskCredentials(vars);
  if (std::string refused = optionLikeSetting(row, vars, origins); !refused.empty()) {
    Result r;
    r.Target = std::string(row.key);
    r.Output = std::move(refused);
    return r;
  }
  return withURL(runner(ctx, dir, vars));
}

}  // namespace

Result run(const ContextPtr& ctx, const std::string& dir, const Vars& vars, const std::string& program,
           const std::vector<std::string>& args) {
  Result r;
  // Looked up on this process's PATH, whatever PATH the variable table gives the tool.
  auto resolved = proc::lookPath(program);
  if (!resolved) {
    r.Output = resolved.error().message();
    return r;
  }
  proc::Options o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(*resolved);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  if (!vars.empty()) {
    o.envMode = proc::EnvMode::Exact;
    o.env.assign(vars.begin(), vars.end());
  }
  o.mergeOutput = true;
  o.ctx = ctx;
  o.endOrphans = true;  // what the tool leaves running ends with the deploy
  // Masked as it arrives, before the tail is cut, so no cut shows part of a secret.
  TailBuffer tail(kOutputTail);
  mask::StreamMasker masker([&](std::string_view s) { tail.append(s); });
  o.onStdout = [&](std::string_view s) { masker.write(s); };
  o.tailLimit = 1;  // the tail above keeps the output
  proc::Result res = proc::run(o);
  masker.flush();
  if (!res.started) {
    // The same could-not-start text as every other started program.
    r.Output = mask::apply(res.startError);
    return r;
  }
  r.Success = res.ok();
  r.Output = std::string(trimSpace(tail.take()));
  return r;
}

std::string optionLikeSetting(const TargetRow& row, const Vars& vars, const Origins& origins) {
  for (std::string_view name : row.arguments) {
    auto it = vars.find(std::string(name));
    if (it == vars.end() || !it->second.starts_with('-')) continue;
    auto origin = origins.find(it->first);
    const std::string what = origin == origins.end() ? it->first : "the " + origin->second;
    return "refusing to deploy: " + what + " starts with \"-\" and would be read as an option";
  }
  return "";
}

void maskCredentials(const Vars& vars) {
  for (const TargetRow& row : targets()) {
    for (std::string_view name : row.credentials) {
      if (auto it = vars.find(std::string(name)); it != vars.end()) mask::add(it->second);
    }
  }
  mask::addLikelySecrets(vars);
}

Result Deploy(const ContextPtr& ctx, std::string_view target, const std::string& dir, const Vars& vars,
              const Origins& origins) {
  const TargetRow* row = findRow(target);
  if (!row) {
    Result r;
    r.Target = std::string(target);
    r.Output = "unknown target: " + std::string(target);
    return r;
  }
  return deployRow(ctx, *row, row->runner, dir, vars, origins);
}

std::pair<StageResult, Status> StagedDeploy(const ContextPtr& ctx, const std::string& dir, const Vars& vars,
                                            std::string_view target, const Origins& origins) {
  Vars staged = vars;
  StageResult sr;
  if (target == "cloudflare-pages") {
    staged["CF_BRANCH"] = "preview";
    sr.Deploy = deployRow(ctx, *findRow(target), cfPages, dir, staged, origins);
    sr.PreviewURL = previewURL(sr.Deploy.Output);
  } else if (target == "cloudflare-workers") {
    sr.Deploy = deployRow(ctx, *findRow(target), cfWorkersStaging, dir, staged, origins);
  } else {
    sr.Deploy = Deploy(ctx, target, dir, staged, origins);
  }
  Status st;
  if (!sr.Deploy.Success) st = fail("staging deploy failed: " + sr.Deploy.Output);
  return {std::move(sr), std::move(st)};
}

Vars tfEnv(const Vars& vars) {
  Vars env;
  for (auto& [name, value] : proc::environ()) {
    if (name.starts_with("TF_VAR_") || name == "TF_WORKSPACE") env[name] = std::move(value);
  }
  for (const auto& [name, value] : vars) env[name] = value;
  return env;
}

std::string previewURL(std::string_view output) {
  for (std::string_view line : splitLines(output)) {
    if (line.size() > 8 && line.starts_with("https://")) return std::string(line);
  }
  return "";
}

Vars collectEnv() {
  Vars vars;
  for (auto& [name, value] : proc::environ()) vars[name] = std::move(value);
  return vars;
}

}  // namespace brisko::deploy
