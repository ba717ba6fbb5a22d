// SPDX-License-Identifier: MIT
#pragma once

// The processes that COMMAND starts. mirvo-sim is their subreaper: one whose
// parent ends first becomes mirvo-sim's child, so that nothing COMMAND
// started can outlive the simulator unnoticed.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace mirvo::sim {

// Makes this process the subreaper of every process it starts from now on.
void become_subreaper();

// `root` and every process below it, as /proc shows them now.
std::vector<pid_t> process_tree(pid_t root);

// Sends `signal` to `root` and every process below it.
void signal_tree(pid_t root, int signal);

// Ends this process's children other than those in `keep`, and everything
// below them: SIGTERM, then SIGKILL for those still there after `grace`.
// Reaps them; the number of processes it ended.
std::size_t end_children(const std::vector<pid_t> &keep, std::chrono::milliseconds grace);

} // namespace mirvo::sim
