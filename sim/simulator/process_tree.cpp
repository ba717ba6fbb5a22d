// SPDX-License-Identifier: MIT
#include "sim/simulator/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace mirvo::sim {
namespace {

// Every process and its parent, from /proc/PID/stat ("PID (NAME) STATE PPID ...",
// where NAME may hold blanks and parentheses).
std::vector<std::pair<pid_t, pid_t>> all_processes()
{
	std::vector<std::pair<pid_t, pid_t>> found;
	DIR *proc = opendir("/proc");
	if (!proc)
		return found;
	while (dirent *entry = readdir(proc)) {
		char *end = nullptr;
		long pid = std::strtol(entry->d_name, &end, 10);
		if (pid <= 0 || *end != '\0')
			continue;
		char path[64];
		std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
		FILE *file = std::fopen(path, "re");
		if (!file)
			continue;
		char line[1024];
		bool read = std::fgets(line, sizeof(line), file) != nullptr;
		std::fclose(file);
		const char *name_end = read ? std::strrchr(line, ')') : nullptr;
		char state;
		long parent;
		if (name_end && std::sscanf(name_end + 1, " %c %ld", &state, &parent) == 2)
			found.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
	}
	closedir(proc);
	return found;
}

bool contains(const std::vector<pid_t> &pids, pid_t pid)
{
	return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The processes below any of `roots`, `roots` included.
std::vector<pid_t> below(std::vector<pid_t> roots)
{
	const auto processes = all_processes();
	for (std::size_t at = 0; at < roots.size(); ++at)
		for (const auto &[pid, parent] : processes)
			if (parent == roots[at] && !contains(roots, pid))
				roots.push_back(pid);
	return roots;
}

std::vector<pid_t> own_children(const std::vector<pid_t> &keep)
{
	std::vector<pid_t> children;
	const pid_t self = getpid();
	for (const auto &[pid, parent] : all_processes())
		if (parent == self && !contains(keep, pid))
			children.push_back(pid);
	return children;
}

// Reaps the children among `pids` that have ended.
void reap(const std::vector<pid_t> &pids)
{
	for (pid_t pid : pids) {
		int status;
		waitpid(pid, &status, WNOHANG);
	}
}

} // namespace

void become_subreaper()
{
	prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<pid_t> process_tree(pid_t root)
{
	return below({root});
}

void signal_tree(pid_t root, int signal)
{
	for (pid_t pid : process_tree(root))
		kill(pid, signal);
}

std::size_t end_children(const std::vector<pid_t> &keep, std::chrono::milliseconds grace)
{
	std::vector<pid_t> ended;
	std::vector<pid_t> children = own_children(keep);
	if (children.empty())
		return 0;
	for (pid_t pid : below(children)) {
		kill(pid, SIGTERM);
		ended.push_back(pid);
	}
	const auto until = std::chrono::steady_clock::now() + grace;
	// A process that even SIGKILL does not end (one stuck in the kernel) is
	// given up on at last, rather than hanging the simulator.
	const auto give_up = until + std::chrono::seconds(5);
	for (;;) {
		reap(own_children(keep));
		children = own_children(keep);
		if (children.empty() || std::chrono::steady_clock::now() >= give_up)
			break;
		// Those still there, and any started meanwhile, are killed; their
		// own children come to this process and go the same way.
		const bool late = std::chrono::steady_clock::now() >= until;
		for (pid_t pid : below(children)) {
			if (!contains(ended, pid))
				ended.push_back(pid);
			if (late)
				kill(pid, SIGKILL);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return ended.size();
}

} // namespace mirvo::sim
