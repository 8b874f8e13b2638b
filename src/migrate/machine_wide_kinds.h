// The tests of the machine-wide table's kinds of match (MachineWideMatch, machine_wide.h):
// one function per kind, each in the file of what it judges. machineWideCommand asks the
// test of each row's kind (machineWideTest) of a command whose program is the row's.
#pragma once

#include "migrate/machine_wide.h"

namespace brisko::migrate::machine_wide_kinds {

// Whether the row holds the command (its words from the program on), where it runs.
using KindTest = bool (*)(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);

// The test of the kind (machine_wide.cpp).
KindTest machineWideTest(MachineWideMatch kind);

// ---- the commands' own words (machine_wide.cpp) ----
bool always(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool unlessReading(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool operation(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool setsValue(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool anyOperand(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool withFlag(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);

// ---- installs and the user's or system's settings (machine_wide_installs.cpp) ----
bool pacmanOperation(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool gitConfigScope(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool configSet(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool globalOperation(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool bundleConfig(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool operationWithFlag(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool intoEnvironment(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool installer(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool installIntoSystem(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);

// ---- files written (machine_wide_targets.cpp) ----
bool fileOutside(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool sharedTemporary(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool cloneOutside(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);

// ---- databases (machine_wide_databases.cpp) ----
bool databaseDropped(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);

// ---- containers, volumes and local clusters (machine_wide_containers.cpp) ----
bool removesEvery(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);
bool databaseInContainer(const MachineWideRow& row, const CommandWords& words, const CommandPlace& place);

}  // namespace brisko::migrate::machine_wide_kinds
