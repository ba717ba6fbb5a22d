/* SPDX-License-Identifier: MIT */
#pragma once

// The simulator's folder in TMPDIR: sockets, the bus configuration and the
// camera's fault board live there while COMMAND runs, and go with it. A
// simulator that was killed (SIGKILL) cannot remove its own: the next one
// started with the same TMPDIR removes every folder whose simulator no
// longer runs.

#include <string>

namespace mirvo::sim {

class RunFolder {
public:
	RunFolder() = default;
	~RunFolder();
	RunFolder(const RunFolder &) = delete;
	RunFolder &operator=(const RunFolder &) = delete;

	// Removes the folders of simulators that no longer run, then makes this
	// one's, marked as this process's. False with a message.
	bool make(std::string *error);
	const std::string &path() const { return path_; }

private:
	std::string path_;
};

// The folders in `tmp` left by simulators that no longer run, removed; how
// many.
int remove_left_folders(const std::string &tmp);

} // namespace mirvo::sim
