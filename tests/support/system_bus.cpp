// SPDX-License-Identifier: MIT
#include "system_bus.h"

#include "daemon_fixture.h"
#include "glib_log_capture.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <string>

namespace mirvo::test {
namespace {

// How long the daemon may take to start listening before the run fails.
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::string &bus_address()
{
	static std::string address;
	return address;
}

// Reads one line (the address the daemon prints once it listens) from `fd`,
// within `timeout`. Empty on time-out, end of file or error.
std::string read_line(int fd, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	std::string line;
	for (;;) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return {};
		pollfd ready{fd, POLLIN, 0};
		const int polled = poll(&ready, 1, static_cast<int>(left.count()));
		if (polled < 0 && errno == EINTR)
			continue;
		if (polled <= 0)
			return {};
		char chunk[256];
		const ssize_t got = read(fd, chunk, sizeof(chunk));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return {};
		line.append(chunk, static_cast<std::size_t>(got));
		const std::size_t end = line.find('\n');
		if (end != std::string::npos)
			return line.substr(0, end);
	}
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
	const std::string socket = dir_->path() + "/system_bus_socket";
	const std::string listen = "--address=unix:path=" + socket;
	const std::string config = std::string("--config-file=") + MIRVO_DBUS_CONFIG;
	// The daemon writes its address to its descriptor 3 once it listens.
	int address_pipe[2];
	ASSERT_EQ(pipe2(address_pipe, O_CLOEXEC), 0);
	const char *argv[] = {MIRVO_DBUS_DAEMON, config.c_str(), listen.c_str(), "--nofork",
	                      "--nopidfile", "--nosyslog", "--print-address=3", nullptr};
	const pid_t parent = getpid();
	daemon_pid_ = fork();
	if (daemon_pid_ == 0) {
		// The daemon goes with this program, even when a test crashes it.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != parent)
			_exit(127);
		// dup2() clears close-on-exec, except when the descriptor is 3 already.
		if (address_pipe[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(address_pipe[1], 3) < 0)
			_exit(127);
		execv(MIRVO_DBUS_DAEMON, const_cast<char **>(argv));
		_exit(127);
	}
	close(address_pipe[1]);
	if (daemon_pid_ < 0) {
		close(address_pipe[0]);
		FAIL() << "cannot start " << MIRVO_DBUS_DAEMON << ": " << g_strerror(errno);
	}
	const std::string printed = read_line(
		address_pipe[0], std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout));
	close(address_pipe[0]);
	ASSERT_FALSE(printed.empty()) << MIRVO_DBUS_DAEMON << " did not start listening";
	// The socket alone, without the daemon's GUID, so that a daemon started
	// again at the same place is the same bus to every client.
	bus_address() = "unix:path=" + socket;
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
	ASSERT_EQ(daemon_pid_, -1) << "the daemon is still running";
	start_daemon();
}

void SystemBus::stop_daemon()
{
	if (daemon_pid_ <= 0)
		return;
	kill(daemon_pid_, SIGTERM);
	int status = 0;
	while (waitpid(daemon_pid_, &status, 0) < 0 && errno == EINTR) {
	}
	daemon_pid_ = -1;
}

} // namespace mirvo::test
