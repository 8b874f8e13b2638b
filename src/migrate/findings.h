// Findings: the warnings a converter adds about one job or step, its place named first
// (commands taken out as no-ops or that could not be checked; steps written guarded for a
// condition, an outside system, Windows or having nothing left to run; expressions left
// as written; services, containers and failures allowed). The same finding comes back for
// every step of a job and every job of a file that share the lines or the condition, so a
// conversion gives each distinct one once. The texts each converter has always given
// (skipped actions, caches, images, ...) are not findings.
//
// A converter adds each such warning through a FindingSink, which puts its text in the
// warnings list as it stands and, when the sink carries the conversion's Findings, notes it
// there. When the conversion is done, Findings::merge turns the warnings of one finding
// (the same text after the place) into one line at the first one's position:
//   one place       the warning as it was given
//   two to four     the first one's warning, then " — also in Stages 'b' and 'c'" (the
//                   places as given, their noun said once when they share it)
//   more            the first one's warning, then " — also in 22 other stages" ("places"
//                   when the nouns differ)
// Every other warning keeps its text and its place in the list.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

class Findings {
 public:
  // Notes a warning whose text begins with its place ("Stage 'build'", "Step 'build-2'",
  // "Job 'deploy'", "Workflow"). Returns whether it did: a text that does not begin with
  // the place is no finding.
  bool note(std::string_view place, const std::string& warning);
  // One line per finding among the warnings, in place; the rest unchanged.
  void merge(std::vector<std::string>& warnings) const;

 private:
  std::map<std::string, std::size_t, std::less<>> placeLength_;  // each noted warning: its place's length
};

// Where a converter's warnings about a step go. A plain list converts to a sink that only
// adds to it.
struct FindingSink {
  FindingSink(std::vector<std::string>& list) : warnings(list) {}
  FindingSink(std::vector<std::string>& list, Findings& noted) : warnings(list), findings(&noted) {}

  // Adds a warning whose text begins with its place, as a finding when the sink notes them.
  void add(std::string_view place, std::string warning) const;

  std::vector<std::string>& warnings;
  Findings* findings = nullptr;
};

}  // namespace brisko::migrate
