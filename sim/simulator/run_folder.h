/* SPDX-License-Identifier: MIT */
#pragma once

// The simulator's folder in TMPDIR: sockets, the bus configuration and the
// camera's fault board live there while COMMAND runs, and go with it. A
// simulator that was killed (SIGKILL) cannot remove its own: the next one
// started with the same TMPDIR removes every folder whose simulator no
// longer runs: the names a simulator makes there, and the folder when
// nothing else is in it. Links are removed, never followed.

#include <string>
#include <vector>

namespace mirvo::sim {

class RunFolder {
public:
	RunFolder() = default;
	~RunFolder();
	RunFolder(const RunFolder &) = delete;
	RunFolder &operator=(const RunFolder &) = delete;

	// Removes the folders of simulators that no longer run, then makes this
	// one's, marked as this process's; its path is absolute. False with a
	// message. Left folders that hold more than a simulator's files are
	// kept, their paths added to `kept`.
	bool make(std::string *error, std::vector<std::string> *kept = nullptr);
	const std::string &path() const { return path_; }

private:
	std::string path_;
};

// The folders in `tmp` left by simulators that no longer run, removed; how
// many. Those that hold more than a simulator's files are kept, their paths
// added to `kept` (when given).
int remove_left_folders(const std::string &tmp, std::vector<std::string> *kept = nullptr);

} // namespace mirvo::sim
