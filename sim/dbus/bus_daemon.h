/* SPDX-License-Identifier: MIT */
#pragma once

// A dbus-daemon of a program's own: started on a socket the program names,
// waited for until it listens, and stopped with the program (also when the
// program is killed). The tests' private system bus and the simulator's
// bus are both one of these.

#include <sys/types.h>

#include <string>

namespace mirvo::sim {

class BusDaemon {
public:
	struct Launch {
		std::string program;      // a path, or a name looked up in PATH
		std::string config_file;  // the bus configuration
		std::string socket;       // where it listens, in place of the configuration's listen
		// Where its own messages go, and whose first line a failed start
		// reports; empty: this program's standard error.
		std::string messages_file;
	};

	BusDaemon() = default;
	~BusDaemon();
	BusDaemon(const BusDaemon &) = delete;
	BusDaemon &operator=(const BusDaemon &) = delete;

	// Starts the daemon and waits until it listens. False with a message in
	// `error` when it cannot be started or does not listen in time. Safe to
	// call while other threads run: the child only execs.
	bool start(const Launch &launch, std::string *error);
	// Stops the daemon, if one runs, and waits until it has exited.
	void stop();

	// The address clients connect to: the socket without the daemon's guid,
	// so that a daemon started again at the same socket is the same bus to
	// every client.
	const std::string &address() const { return address_; }
	// The daemon's process, -1 when none runs.
	pid_t pid() const { return pid_; }

private:
	pid_t pid_ = -1;
	std::string address_;
};

} // namespace mirvo::sim
