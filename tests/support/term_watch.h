// SPDX-License-Identifier: MIT
// SIGTERM counted for as long as a TermWatch lives, instead of ending the
// test program: for tests of a bus that goes away under a connection that
// would end the process on its close.
#pragma once

#include <signal.h>

namespace mirvo::test {

class TermWatch {
public:
	TermWatch()
	{
		received_ = 0;
		struct sigaction action {};
		action.sa_handler = [](int) { ++received_; };
		sigemptyset(&action.sa_mask);
		sigaction(SIGTERM, &action, &previous_);
	}
	~TermWatch() { sigaction(SIGTERM, &previous_, nullptr); }
	TermWatch(const TermWatch &) = delete;
	TermWatch &operator=(const TermWatch &) = delete;
	static int received() { return received_; }

private:
	static inline volatile sig_atomic_t received_ = 0;
	struct sigaction previous_ {};
};

} // namespace mirvo::test
