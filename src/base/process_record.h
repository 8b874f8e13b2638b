// The record of what runs own, for the process that comes after a SIGKILL of this one
// (proc::recordInto and proc::endRecorded in base/process.h). It lists, one "pid
// start-ticks" line each, every process that runs with endOrphans own (their children,
// what those started, the orphans adopted from them), appended as each is first seen: a
// child once it has run a little while (base/process.cpp), the rest by a watcher that
// adds what the runs own every half second. A first line "ns ..." names the PID namespace
// of the pids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace brisko::proc {

// Adds to the record, when one is kept, the processes among pids it does not list yet.
void recordProcesses(const std::vector<pid_t>& pids);

// The process and every descendant of each of pids, in breadth-first order.
std::vector<pid_t> withDescendants(std::vector<pid_t> pids);

// From base/process.cpp: what the runs with endOrphans own now (the watcher's round), and
// how long an interrupted group may take to end (BRISKO_INTERRUPT_GRACE), which the ending
// of a record's processes grants them too.
std::vector<pid_t> ownedByRuns();
std::chrono::milliseconds interruptGrace();

}  // namespace brisko::proc
