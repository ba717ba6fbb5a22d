/* SPDX-License-Identifier: MIT */
#pragma once

// The daemon stand-in in a process of its own, serving each stream case on
// a socket of its own with the case's frame message built beforehand and
// sent whole in one call. It runs apart from the measured clients (the
// shared stand-in serves from threads of the process that starts it), so
// that what it does per frame counts neither in a client's time on its
// processor nor in its memory and page faults.

#include "bench/stream_cases.h"
#include "base/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mirvo::bench {

class DaemonProcess {
public:
	// Stops the stand-in and waits until it has exited.
	~DaemonProcess();

	// Starts serving case i at socket_path(dir, i) and waits until every
	// socket listens. False when the process or a socket could not be set up.
	bool start(const std::string &dir, const std::vector<StreamCase> &cases);

	static std::string socket_path(const std::string &dir, std::size_t index);

private:
	pid_t pid_ = -1;
	UniqueFd life_;  // the stand-in serves until this closes
};

} // namespace mirvo::bench
