// SPDX-License-Identifier: MIT
// The private dbus-daemon of the tests and of the simulator: it starts
// whichever descriptors its address pipe lands on, answers at the address it
// gives, and reports a start that fails.
#include "sim/dbus/bus_daemon.h"

#include "tests/support/case_name.h"
#include "tests/support/system_bus.h"
#include "tests/support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

// Closes the descriptors `fds` for as long as it lives, and then puts back
// those that were open.
class ClosedDescriptors {
public:
	explicit ClosedDescriptors(std::vector<int> fds)
	{
		for (int fd : fds) {
			const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 100);
			if (saved >= 0)
				close(fd);
			saved_.push_back({fd, saved});
		}
	}
	~ClosedDescriptors()
	{
		for (const auto &[fd, saved] : saved_) {
			if (saved < 0)
				continue;
			dup2(saved, fd);
			close(saved);
		}
	}
	ClosedDescriptors(const ClosedDescriptors &) = delete;
	ClosedDescriptors &operator=(const ClosedDescriptors &) = delete;

private:
	std::vector<std::pair<int, int>> saved_;
};

// The lowest two free descriptors, as pipe2() takes them.
std::pair<int, int> next_pipe()
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return {-1, -1};
	close(ends[0]);
	close(ends[1]);
	return {ends[0], ends[1]};
}

// Whether a client is let onto the bus at `address`.
bool answers(const std::string &address)
{
	GError *error = nullptr;
	GDBusConnection *bus = connect_to_bus(address, &error);
	if (!bus) {
		ADD_FAILURE() << address << ": " << error->message;
		g_error_free(error);
		return false;
	}
	g_object_unref(bus);
	return true;
}

sim::BusDaemon::Launch launch_in(const TempDir &dir)
{
	sim::BusDaemon::Launch launch;
	launch.program = MIRVO_DBUS_DAEMON;
	launch.config_file = MIRVO_DBUS_CONFIG;
	launch.socket = dir.path() + "/system_bus_socket";
	return launch;
}

struct PipeCase {
	const char *name;
	std::vector<int> closed;       // descriptors closed while the daemon starts
	std::pair<int, int> pipe_ends; // where the address pipe then lands
	MIRVO_PRINT_AS_NAME(PipeCase)
};

const PipeCase kPipeCases[] = {
	{"Ordinary", {}, {-1, -1}},
	// dup2() onto itself keeps close-on-exec: the daemon would find no
	// descriptor 3 to print its address to.
	{"WriteEndOn3", {0, 3}, {0, 3}},
	{"BothEndsBelow3", {0, 1}, {0, 1}},
};

class BusDaemonPipe : public ::testing::TestWithParam<PipeCase> {};

// Catches a daemon that never says it listens because its address pipe
// lost its descriptor on the way, an address without the socket, and a
// daemon started again at the same socket that clients cannot reach.
TEST_P(BusDaemonPipe, StartsWhereverThePipeLands)
{
	const PipeCase &c = GetParam();
	TempDir dir;
	ASSERT_FALSE(dir.path().empty());
	sim::BusDaemon daemon;
	const sim::BusDaemon::Launch launch = launch_in(dir);
	std::string error;
	bool started = false;
	std::pair<int, int> landed;
	{
		ClosedDescriptors closed(c.closed);
		landed = next_pipe();
		started = daemon.start(launch, &error);
	}
	if (c.pipe_ends.first >= 0) {
		ASSERT_EQ(landed, c.pipe_ends) << "the case does not set up what it is named for";
	}
	ASSERT_TRUE(started) << error;
	EXPECT_EQ(daemon.address(), "unix:path=" + launch.socket);
	EXPECT_GT(daemon.pid(), 0);
	EXPECT_TRUE(answers(daemon.address()));

	daemon.stop();
	EXPECT_EQ(daemon.pid(), -1);
	ASSERT_TRUE(daemon.start(launch, &error)) << error;
	EXPECT_EQ(daemon.address(), "unix:path=" + launch.socket);
	EXPECT_TRUE(answers(daemon.address()));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, BusDaemonPipe, ::testing::ValuesIn(kPipeCases), CaseName());

// A daemon that cannot start says so, with the first line of its own
// messages when there are any, and leaves no process behind. Catches a
// failed start reported as success and a wait for an address that never
// comes.
TEST(BusDaemon, ReportsAFailedStart)
{
	TempDir dir;
	ASSERT_FALSE(dir.path().empty());
	struct {
		std::string program, config_file, messages_file, error;
	} cases[] = {
		{dir.path() + "/no-such-daemon", MIRVO_DBUS_CONFIG, "",
		 dir.path() + "/no-such-daemon did not start (is it installed?)"},
		{MIRVO_DBUS_DAEMON, dir.path() + "/no-such.conf", dir.path() + "/bus.log",
		 std::string(MIRVO_DBUS_DAEMON) + " did not start: "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.program + " " + c.config_file);
		sim::BusDaemon::Launch launch = launch_in(dir);
		launch.program = c.program;
		launch.config_file = c.config_file;
		launch.messages_file = c.messages_file;
		sim::BusDaemon daemon;
		std::string error;
		EXPECT_FALSE(daemon.start(launch, &error));
		EXPECT_EQ(daemon.pid(), -1);
		if (c.messages_file.empty()) {
			EXPECT_EQ(error, c.error);
		} else {
			// The daemon's own words follow.
			EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
			EXPECT_GT(error.size(), c.error.size()) << error;
		}
	}
}

} // namespace
} // namespace mirvo::test
