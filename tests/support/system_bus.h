/* SPDX-License-Identifier: MIT */
#pragma once

// A private D-Bus system bus for one test program: its own dbus-daemon on a
// socket in a temporary folder, with DBUS_SYSTEM_BUS_ADDRESS pointing at it,
// so that the library's system bus is this one and never the machine's.
// Register it with ::testing::AddGlobalTestEnvironment(); it sets the address
// before any test runs, and so before GLib starts a thread.

#include "sim/dbus/bus_daemon.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mirvo::test {

class TempDir;

class SystemBus : public ::testing::Environment {
public:
	enum class Mode {
		kRunning,      // a dbus-daemon serves the address
		kUnreachable,  // the address names a socket that nobody listens on
	};

	explicit SystemBus(Mode mode = Mode::kRunning);
	~SystemBus() override;

	void SetUp() override;
	void TearDown() override;

	// The bus's address, as DBUS_SYSTEM_BUS_ADDRESS holds it.
	static const std::string &address();

	// Stops the dbus-daemon now, under the running tests, and waits until it
	// has exited. Every connection to it closes.
	void stop_daemon();
	// Starts a new dbus-daemon at the same address after stop_daemon().
	void restart_daemon();
	// Freezes the dbus-daemon (SIGSTOP), as a bus that has hung looks: it
	// still takes connections on its socket but answers nothing; or lets it
	// go on (SIGCONT).
	void freeze_daemon(bool frozen);

private:
	void start_daemon();

	Mode mode_;
	std::unique_ptr<TempDir> dir_;
	sim::BusDaemon daemon_;
};

// Connects to the message bus at `address` as its clients do. The
// connection (owned by the caller; free with g_object_unref()), or nullptr
// with `error` set.
GDBusConnection *connect_to_bus(const std::string &address, GError **error);

// GLib's reason, in `error`, for not reaching a bus: `bus` and `error` are
// what the attempt gave, and both are freed. Fails the test when the bus
// was reached after all or GLib gave no reason.
std::string unreachable_reason(GDBusConnection *bus, GError *error);

} // namespace mirvo::test
