// SPDX-License-Identifier: MIT
#include "sim/dbus/bus_daemon.h"

#include "base/monotonic_deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace mirvo::sim {
namespace {

// How long the daemon may take to start listening.
constexpr int kStartTimeoutMs = 20000;

// Makes `target` a copy of `fd` that stays open across exec. dup2() clears
// close-on-exec, except when `fd` is `target` already.
bool inherit_as(int fd, int target)
{
	return fd == target ? fcntl(target, F_SETFD, 0) == 0 : dup2(fd, target) == target;
}

// Reads one line (the address the daemon prints once it listens) from
// `fd`, by `deadline`. Empty on time-out, end of file or error.
std::string read_line(int fd, const MonotonicDeadline &deadline)
{
	std::string line;
	for (;;) {
		const int left_ms = deadline.remaining_ms();
		if (left_ms == 0)
			return {};
		pollfd ready{fd, POLLIN, 0};
		const int polled = poll(&ready, 1, left_ms);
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

// The printed address without its guid.
std::string without_guid(const std::string &printed)
{
	std::string address;
	gchar **parts = g_strsplit(printed.c_str(), ",", -1);
	for (gchar **part = parts; *part; ++part)
		if (!g_str_has_prefix(*part, "guid="))
			address += (address.empty() ? "" : ",") + std::string(*part);
	g_strfreev(parts);
	return address;
}

} // namespace

BusDaemon::~BusDaemon()
{
	stop();
}

bool BusDaemon::start(const Launch &launch, std::string *error)
{
	// A daemon started again finds the socket of the one before it gone.
	unlink(launch.socket.c_str());
	int address_pipe[2];
	if (pipe2(address_pipe, O_CLOEXEC) != 0) {
		*error = std::string("pipe: ") + std::strerror(errno);
		return false;
	}
	// Made before the fork: the child only execs.
	const std::string config_arg = "--config-file=" + launch.config_file;
	// Addresses escape every byte outside a few safe ones: a path with a
	// space, ',', ';', '=' or '%' in it is then still the one path.
	gchar *escaped = g_dbus_address_escape_value(launch.socket.c_str());
	const std::string address_arg = std::string("--address=unix:path=") + escaped;
	g_free(escaped);
	const char *const argv[] = {launch.program.c_str(), config_arg.c_str(), address_arg.c_str(),
	                            "--nofork", "--nopidfile", "--nosyslog", "--print-address=3",
	                            nullptr};
	const char *messages = launch.messages_file.empty() ? nullptr : launch.messages_file.c_str();
	const pid_t parent = getpid();
	pid_ = fork();
	if (pid_ < 0) {
		*error = std::string("fork: ") + std::strerror(errno);
		close(address_pipe[0]);
		close(address_pipe[1]);
		return false;
	}
	if (pid_ == 0) {
		// The daemon must not outlive its program, even when that is killed.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != parent)
			_exit(127);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		// The daemon writes its address to its descriptor 3 once it listens.
		if (!inherit_as(address_pipe[1], 3))
			_exit(127);
		const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
		if (devnull >= 0 && !inherit_as(devnull, 0))
			_exit(127);
		if (messages) {
			const int out = open(messages, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
			const int to = out >= 0 ? out : devnull;
			if (to >= 0 && !inherit_as(to, 2))
				_exit(127);
		}
		execvp(argv[0], const_cast<char *const *>(argv));
		_exit(127);
	}
	close(address_pipe[1]);
	const std::string printed =
		read_line(address_pipe[0], MonotonicDeadline::after_ms(kStartTimeoutMs));
	close(address_pipe[0]);
	if (printed.empty()) {
		stop();
		*error = launch.program + " did not start";
		std::string said;
		if (messages) {
			std::ifstream in(messages);
			std::getline(in, said);
		}
		if (!said.empty())
			*error += ": " + said;
		else
			*error += " (is it installed?)";
		return false;
	}
	address_ = without_guid(printed);
	return true;
}

void BusDaemon::stop()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	int status = 0;
	while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
	}
	pid_ = -1;
}

} // namespace mirvo::sim
