/* SPDX-License-Identifier: MIT */
#pragma once

// A private message bus of type system: a dbus-daemon of its own, listening
// in the simulator's folder, that dies with the simulator.

#include "sim/dbus/bus_daemon.h"

#include <sys/types.h>

#include <string>

namespace mirvo::sim {

class PrivateBus {
public:
	// Its socket's name in the folder: the longest of the simulator's.
	static constexpr char kSocketName[] = "system_bus_socket";

	PrivateBus() = default;
	PrivateBus(const PrivateBus &) = delete;
	PrivateBus &operator=(const PrivateBus &) = delete;

	// Starts dbus-daemon with a configuration written into `folder`; its own
	// messages are not shown, unless it fails to start. False with a message
	// when it cannot be started or does not answer.
	bool start(const std::string &folder, std::string *error);
	void stop() { daemon_.stop(); }

	// The bus address clients connect to.
	const std::string &address() const { return daemon_.address(); }
	// The dbus-daemon's process, -1 when none runs.
	pid_t pid() const { return daemon_.pid(); }

private:
	BusDaemon daemon_;
};

} // namespace mirvo::sim
