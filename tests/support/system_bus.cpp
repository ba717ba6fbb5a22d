// SPDX-License-Identifier: MIT
#include "tests/support/system_bus.h"

#include "tests/support/daemon_fixture.h"
#include "tests/support/glib_log_capture.h"

#include <signal.h>

#include <cstdlib>
#include <string>

namespace mirvo::test {
namespace {

std::string &bus_address()
{
	static std::string address;
	return address;
}

} // namespace

SystemBus::SystemBus(Mode mode) : mode_(mode) {}

SystemBus::~SystemBus() = default;

const std::string &SystemBus::address()
{
	return bus_address();
}

void SystemBus::start_daemon()
{
	sim::BusDaemon::Launch launch;
	launch.program = MIRVO_DBUS_DAEMON;
	launch.config_file = MIRVO_DBUS_CONFIG;
	launch.socket = dir_->path() + "/system_bus_socket";
	std::string error;
	ASSERT_TRUE(daemon_.start(launch, &error)) << error;
	bus_address() = daemon_.address();
}

void SystemBus::SetUp()
{
	capture_glib_warnings();
	dir_ = std::make_unique<TempDir>();
	ASSERT_FALSE(dir_->path().empty());
	if (mode_ == Mode::kUnreachable)
		bus_address() = "unix:path=" + dir_->path() + "/no_bus_here";
	else
		start_daemon();
	// Also when starting failed: no test may reach the machine's own bus.
	setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address().empty() ? "unix:path=/nonexistent"
	                                                        : bus_address().c_str(), 1);
}

void SystemBus::TearDown()
{
	stop_daemon();
	dir_.reset();
}

void SystemBus::restart_daemon()
{
	ASSERT_EQ(daemon_.pid(), -1) << "the daemon is still running";
	start_daemon();
}

void SystemBus::freeze_daemon(bool frozen)
{
	ASSERT_GT(daemon_.pid(), 0) << "the daemon is not running";
	ASSERT_EQ(kill(daemon_.pid(), frozen ? SIGSTOP : SIGCONT), 0);
}

void SystemBus::stop_daemon()
{
	daemon_.stop();
}

GDBusConnection *connect_to_bus(const std::string &address, GError **error)
{
	return g_dbus_connection_new_for_address_sync(
		address.c_str(),
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
		                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, error);
}

std::string unreachable_reason(GDBusConnection *bus, GError *error)
{
	EXPECT_EQ(bus, nullptr) << "the bus was reached";
	if (bus)
		g_object_unref(bus);
	std::string reason = error ? error->message : "";
	g_clear_error(&error);
	EXPECT_FALSE(reason.empty());
	return reason;
}

} // namespace mirvo::test
