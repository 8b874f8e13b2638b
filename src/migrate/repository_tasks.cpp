/*
 * Works out what a `task` command runs from the folder's Taskfile. taskRun reads the command line
 * through readRunnerLine, collecting task names and NAME=VALUE variables, then finds and parses
 * the Taskfile and layers its top-level vars under the command line's. taskScripts walks each
 * named task through one shared TaskRead, emitting its deps' scripts before its own cmds and
 * substituting {{.NAME}} templates with taskLine. A task that cannot be found, or nesting past
 * kMaxExpansion, makes the whole run nothing.
 */
#include "migrate/repository_tasks.h"

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/repository_runs.h"

namespace brisko::migrate {

namespace {

// Templates as task reads them: {{.NAME}} from the variables, else left to the shell as
// ${NAME}; another expression as ${task}.
std::string taskLine(std::string_view line, const std::map<std::string, std::string, std::less<>>& vars) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A template starts only where "{{" begins at i and a "}}" follows it; an unclosed "{{" is
    // copied as plain text.
    const std::size_t close = line.substr(i).starts_with("{{") ? line.find("}}", i + 2) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += line[i];
      continue;
    }
    std::string_view expression = trimSpace(line.substr(i + 2, close - i - 2));
    // With V set to 1, echo {{.V}} gives echo 1; an unset {{.W}} gives ${W}, and {{if .X}} gives
    // ${task}.
    if (expression.starts_with('.') && isShellName(expression.substr(1))) {
      const std::string name(expression.substr(1));
      auto it = vars.find(name);
      out += it != vars.end() ? it->second : "${" + name + "}";
    } else {
      out += "${task}";
    }
    i = close + 1;
  }
  return out;
}

// A Taskfile's or a task's vars: those with a value written out; one from a command
// (sh:) is left to the shell.
void taskVars(const yaml::Node* node, std::map<std::string, std::string, std::less<>>& into) {
  if (node == nullptr || !node->isMap()) return;
  for (const yaml::Pair& pair : node->pairs) {
    // Writes over what into already held, which is why callers write the command line's values
    // back afterwards.
    if (pair.key.isScalar() && pair.value.isScalar() && !pair.value.isNull()) into[pair.key.value] = pair.value.value;
  }
}

// The task named in an entry of deps or cmds: `name` or `task: name`.
std::optional<std::string> taskEntry(const yaml::Node& entry) {
  if (entry.isScalar()) return entry.value;
  if (const yaml::Node* task = entry.get("task"); task != nullptr && task->isScalar()) return task->value;
  return std::nullopt;
}

// State shared by the whole walk: tasks points into the parsed root, which must outlive it; done
// keeps each task to one run; scripts collects the commands in order.
struct TaskRead {
  const yaml::Node* tasks = nullptr;
  std::map<std::string, std::string, std::less<>> vars;
  std::set<std::string> done;
  std::vector<std::string> scripts;
};

// Adds the task's scripts, its deps' first; false when one cannot be read.
bool taskScripts(TaskRead& read, const std::string& name, int depth) {
  const yaml::Node* task = read.tasks->get(name);
  if (task == nullptr || depth > runs::kMaxExpansion) return false;
  // done is filled before deps are read, so a dep shared by two tasks runs once and a cycle a, b,
  // a ends at the second a; past kMaxRecipeLines, further tasks are dropped without failing.
  if (!read.done.insert(name).second || read.scripts.size() >= runs::kMaxRecipeLines) return true;
  std::map<std::string, std::string, std::less<>> vars = read.vars;
  // A task that is not a map is its own cmds, so a scalar or list task runs as written.
  const yaml::Node* cmds = task;
  std::string dir;
  if (task->isMap()) {
    taskVars(task->get("vars"), vars);
    // Every entry of read.vars, the Taskfile's top-level ones as well as the command line's, is
    // written back over the task's own.
    for (const auto& [k, v] : read.vars) vars[k] = v;  // the command line's come first
    if (const yaml::Node* deps = task->get("deps"); deps != nullptr && deps->isSeq()) {
      for (const yaml::Node& dep : deps->items) {
        std::optional<std::string> other = taskEntry(dep);
        if (!other || !taskScripts(read, *other, depth + 1)) return false;
      }
    }
    if (const yaml::Node* d = task->get("dir"); d != nullptr && d->isScalar()) dir = taskLine(d->value, vars);
    cmds = task->get("cmds");
    if (cmds == nullptr) cmds = task->get("cmd");
  }
  auto add = [&](std::string_view cmd) {
    std::string line = taskLine(cmd, vars);
    // Each command runs in a shell of its own, so the task's dir is entered by a cd put before
    // every one.
    if (!dir.empty()) line = "cd " + shellQuote(dir) + "\n" + line;
    read.scripts.push_back(std::move(line));
  };
  if (cmds == nullptr) return true;
  if (cmds->isScalar()) {
    add(cmds->value);
    return true;
  }
  if (!cmds->isSeq()) return true;
  // Entries run in order: a plain string, a cmd: or a defer: command is added where it stands, a
  // task: entry splices in that task's scripts, and an entry of any other shape adds nothing.
  for (const yaml::Node& entry : cmds->items) {
    if (entry.isScalar()) {
      add(entry.value);
    } else if (const yaml::Node* cmd = entry.get("cmd"); cmd != nullptr && cmd->isScalar()) {
      add(cmd->value);
    } else if (const yaml::Node* deferred = entry.get("defer"); deferred != nullptr && deferred->isScalar()) {
      add(deferred->value);
    } else if (std::optional<std::string> other = taskEntry(entry)) {
      if (!taskScripts(read, *other, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<RepositoryRun> taskRun(const CommandWords& task, std::string_view folder, const RepositoryFiles& files) {
  std::optional<std::string> dir = runs::readableFolder(folder);
  if (!dir) return std::nullopt;
  std::string taskfile;
  TaskRead read;
  std::vector<std::string> names;
  bool runsNone = false;
  const auto option = [&](const OptionWord& o, std::size_t&) {
    if (isOneOf(o.name, {"-d", "--dir"}) && o.value) {
      // -d is resolved from the current folder; a folder the view cannot read makes the whole line
      // unreadable.
      dir = runs::readableFolder(inFolder(*dir, *o.value));
      if (!dir) return LineRead::CannotTell;
    } else if (isOneOf(o.name, {"-t", "--taskfile"}) && o.value) {
      taskfile = *o.value;
    } else if (isOneOf(o.name, {"-l", "--list", "-a", "--list-all", "-n", "--dry", "--summary", "-i", "--init", "-h",
                                "--help", "--version", "--status"})) {
      // These run no task; Rest stops the reading, so the names after them are never collected.
      runsNone = true;
      return LineRead::Rest;
    }
    return LineRead::On;
  };
  const auto operand = [&](std::size_t at) {
    const std::string& w = task[at];
    // A word like V=1 sets a variable for the whole run; any other operand names a task.
    if (const std::size_t eq = w.find('='); eq != std::string::npos && isShellName(w.substr(0, eq))) {
      read.vars[w.substr(0, eq)] = w.substr(eq + 1);
    } else {
      names.push_back(w);
    }
    return LineRead::On;
  };
  const std::optional<std::size_t> end = readRunnerLine(task, taskOptions(), option, operand);
  if (!end) return std::nullopt;
  if (runsNone) return RepositoryRun{.folder = *dir};
  // Rest returns above, so only a "--" can end the reading early here: task test -- -v x sets
  // CLI_ARGS to "-v x".
  if (*end < task.size()) {
    read.vars["CLI_ARGS"] = join(std::span<const std::string>(task).subspan(*end + 1), " ");
  }
  std::optional<std::string> text;
  if (!taskfile.empty()) {
    text = files.read(runs::inside(*dir, taskfile));
  } else {
    // Without -t, the first of these names that can be read in the folder is taken.
    for (std::string_view name : {"Taskfile.yml", "taskfile.yml", "Taskfile.yaml", "taskfile.yaml", "Taskfile.dist.yml",
                                  "taskfile.dist.yml", "Taskfile.dist.yaml", "taskfile.dist.yaml"}) {
      if ((text = files.read(runs::inside(*dir, name)))) break;
    }
  }
  if (!text) return std::nullopt;
  Result<yaml::Node> root = yaml::parse(*text);
  if (!root || !root->isMap()) return std::nullopt;
  read.tasks = root->get("tasks");
  if (read.tasks == nullptr || !read.tasks->isMap()) return std::nullopt;
  // The Taskfile's vars go in first and the command line's are written back over them.
  std::map<std::string, std::string, std::less<>> given = read.vars;
  taskVars(root->get("vars"), read.vars);
  for (const auto& [k, v] : given) read.vars[k] = v;
  if (names.empty()) names.push_back("default");
  // All names share one TaskRead, so their scripts join in order and a shared dep appears once.
  for (const std::string& name : names) {
    if (!taskScripts(read, name, 0)) return std::nullopt;
  }
  return RepositoryRun{.scripts = std::move(read.scripts), .folder = *dir};
}
}  // namespace brisko::migrate
