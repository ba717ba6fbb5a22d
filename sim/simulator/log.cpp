// SPDX-License-Identifier: MIT
#include "sim/simulator/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirvo::sim {
namespace {

// Merges the simulator's own messages and the datagrams received on a Unix socket into one output,
// standard error or a file. Callers' threads and the receiver thread both go through write(),
// whose mutex keeps their lines apart. listen() starts that receiver, and stop() wakes it through
// a pipe, joins it and writes what is still queued.
constexpr char kPrefix[] = "mirvo-sim: ";

} // namespace

Log::~Log()
{
	// The receiver writes to file_, so it has to be joined before the file is closed.
	stop();
	if (file_)
		std::fclose(file_);
}

bool Log::open_file(const std::string &path, std::string *error)
{
	FILE *file = std::fopen(path.c_str(), "ae");
	if (!file) {
		*error = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	std::lock_guard<std::mutex> lock(mutex_);
	if (file_)
		std::fclose(file_);
	file_ = file;
	return true;
}

void Log::write(const std::string &text)
{
	std::lock_guard<std::mutex> lock(mutex_);
	FILE *out = file_ ? file_ : stderr;
	std::fwrite(text.data(), 1, text.size(), out);
	std::fflush(out);
}

void Log::say(const std::string &line)
{
	write(kPrefix + line + "\n");
}

void Log::detail(const std::string &line)
{
	if (verbose_)
		say(line);
}

void Log::error(const std::string &line)
{
	say(line);
	if (file_) {
		std::fprintf(stderr, "%s%s\n", kPrefix, line.c_str());
		std::fflush(stderr);
	}
}

bool Log::listen(const std::string &path, std::string *error)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// The path needs room for its NUL: with a 108-byte sun_path, 107 characters is the longest
	// accepted.
	if (path.size() >= sizeof(address.sun_path)) {
		*error = "the log socket's path is too long: " + path;
		return false;
	}
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
	socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
	    ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
		*error = "cannot set up the log socket " + path + ": " + std::strerror(errno);
		if (socket_ >= 0)
			::close(socket_);
		socket_ = -1;
		return false;
	}
	receiver_ = std::thread([this] { receive_loop(); });
	return true;
}

// Writes every queued line; false once the socket fails.
bool Log::drain()
{
	char buffer[8192];
	for (;;) {
		ssize_t n = ::recv(socket_, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno == EAGAIN || errno == EWOULDBLOCK;
		write(std::string(buffer, static_cast<std::size_t>(n)) + "\n");
	}
}

void Log::receive_loop()
{
	for (;;) {
		pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
		if (::poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		// Draining comes before the wake-up check, so lines that arrived together with the stop
		// request are still written.
		if (!drain() || fds[1].revents)
			return;
	}
}

void Log::stop()
{
	// A second call, such as the destructor's after an explicit stop(), ends here.
	if (socket_ < 0)
		return;
	char byte = 0;
	(void)!::write(wake_pipe_[1], &byte, 1);
	receiver_.join();
	drain();
	::close(socket_);
	::close(wake_pipe_[0]);
	::close(wake_pipe_[1]);
	socket_ = -1;
}

} // namespace mirvo::sim
