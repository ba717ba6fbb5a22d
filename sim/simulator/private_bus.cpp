// SPDX-License-Identifier: MIT
#include "private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char **environ;

namespace mirvo::sim {
namespace {

// Allows everything: the bus carries only the simulator's own services.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

constexpr int kStartTimeoutMs = 10000;

} // namespace

PrivateBus::~PrivateBus()
{
	stop();
}

bool PrivateBus::start(const std::string &folder, std::string *error)
{
	std::string config = kConfig;
	std::string socket = folder + "/system_bus_socket";
	config.replace(config.find("@SOCKET@"), 8, socket);
	std::string config_path = folder + "/bus.conf";
	std::string messages_path = folder + "/bus.log";
	{
		std::ofstream out(config_path);
		out << config;
		if (!out) {
			*error = "cannot write " + config_path;
			return false;
		}
	}

	// A bus started again finds the socket of the one before it gone.
	unlink(socket.c_str());
	int address_pipe[2];
	if (pipe2(address_pipe, O_CLOEXEC) != 0) {
		*error = std::string("pipe: ") + std::strerror(errno);
		return false;
	}
	// Made before the fork: the bus may be started again while other
	// threads run, and the child then only execs.
	std::string config_arg = "--config-file=" + config_path;
	pid_t parent = getpid();
	pid_ = fork();
	if (pid_ < 0) {
		*error = std::string("fork: ") + std::strerror(errno);
		close(address_pipe[0]);
		close(address_pipe[1]);
		return false;
	}
	if (pid_ == 0) {
		// The bus must not outlive the simulator, even when it is killed.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != parent)
			_exit(1);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		dup2(address_pipe[1], 3);
		int devnull = open("/dev/null", O_RDWR);
		dup2(devnull, 0);
		// Its warnings (an fd limit it may not raise, say) mean nothing to
		// the application's developer: they are kept for a failed start only.
		int messages = open(messages_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(messages >= 0 ? messages : devnull, 2);
		execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", config_arg.c_str(),
		       "--print-address=3", static_cast<char *>(nullptr));
		_exit(127);
	}
	close(address_pipe[1]);

	// The daemon prints its address once it listens.
	std::string line;
	char buffer[256];
	for (;;) {
		pollfd ready = {address_pipe[0], POLLIN, 0};
		int n = poll(&ready, 1, kStartTimeoutMs);
		if (n <= 0)
			break;
		ssize_t got = read(address_pipe[0], buffer, sizeof(buffer));
		if (got <= 0)
			break;
		line.append(buffer, static_cast<std::size_t>(got));
		if (line.find('\n') != std::string::npos)
			break;
	}
	close(address_pipe[0]);
	std::size_t end = line.find('\n');
	if (end == std::string::npos) {
		stop();
		*error = "dbus-daemon did not start";
		std::ifstream in(messages_path);
		std::string said;
		if (std::getline(in, said) && !said.empty())
			*error += ": " + said;
		else
			*error += " (is it installed?)";
		return false;
	}
	// Without the bus's guid, so that the same address reaches the bus
	// started again after a restart.
	address_.clear();
	gchar **parts = g_strsplit(line.substr(0, end).c_str(), ",", -1);
	for (gchar **part = parts; *part; ++part)
		if (!g_str_has_prefix(*part, "guid="))
			address_ += (address_.empty() ? "" : ",") + std::string(*part);
	g_strfreev(parts);
	return true;
}

void PrivateBus::stop()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	int status;
	while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
	}
	pid_ = -1;
}

} // namespace mirvo::sim
