/* SPDX-License-Identifier: MIT */
#pragma once

// Each measurement runs in a fresh child process, so that its peak resident
// memory and its page faults are its own and nothing one client left behind
// (a cache, a heap grown) helps or hinders the next.

#include "bench/cpu_placement.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <type_traits>

namespace mirvo::bench {

// Runs `body` in a child process pinned to the client's processor and hands
// back its result, a plain record sent up a pipe; an empty one when the
// child could not run or died.
template <typename R, typename Body>
R in_child(Body &&body)
{
	static_assert(std::is_trivially_copyable_v<R>);
	int pipe_fds[2];
	if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
		return {};
	std::fflush(nullptr);
	pid_t pid = ::fork();
	if (pid == 0) {
		pin_to_client_processor();
		::close(pipe_fds[0]);
		R result = body();
		(void)!::write(pipe_fds[1], &result, sizeof(result));
		::_exit(0);
	}
	::close(pipe_fds[1]);
	R result;
	if (pid < 0 || ::read(pipe_fds[0], &result, sizeof(result)) != sizeof(result))
		result = {};
	::close(pipe_fds[0]);
	if (pid > 0)
		::waitpid(pid, nullptr, 0);
	return result;
}

} // namespace mirvo::bench
