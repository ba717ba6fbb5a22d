// SPDX-License-Identifier: MIT
#include "sim/control/control_client.h"

#include "sim/control/control_protocol.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirvo::sim::control {
namespace {

using Clock = std::chrono::steady_clock;

bool starts_with(const std::string &text, const char *prefix)
{
	return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Bounds the socket's next blocking calls by the time left until
// `deadline`; false when none is left.
bool bound_by(int fd, Clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
	if (left.count() <= 0)
		return false;
	timeval wait{static_cast<time_t>(left.count() / 1000000),
	             static_cast<suseconds_t>(left.count() % 1000000)};
	return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) == 0 &&
	       setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) == 0;
}

// Connects `fd`, waiting until `deadline` at most (a Unix socket's connect
// waits for room in a full backlog as long as its send time-out allows).
bool connect_by(int fd, const std::string &path, Clock::time_point deadline)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	path.copy(address.sun_path, path.size());
	if (!bound_by(fd, deadline)) {
		errno = EAGAIN;
		return false;
	}
	while (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		if (errno != EINTR)
			return false;
		if (!bound_by(fd, deadline)) {
			errno = EAGAIN;
			return false;
		}
	}
	return true;
}

} // namespace

// An empty path names no socket either.
int connect_to(const std::string &path, std::chrono::milliseconds wait)
{
	if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	if (!connect_by(fd, path, Clock::now() + wait)) {
		int error = errno;
		close(fd);
		errno = error;
		return -1;
	}
	// Its user's calls wait as long as they choose.
	const timeval forever{};
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &forever, sizeof(forever));
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof(forever));
	return fd;
}

Answer send_command(const std::string &path, const std::string &command)
{
	Answer answer;
	if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
		answer.outcome = Answer::kBadPath;
		return answer;
	}
	const Clock::time_point deadline = Clock::now() + kAnswerWait;
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || !connect_by(fd, path, deadline)) {
		answer.error = errno;
		answer.outcome = answer.error == EAGAIN ? Answer::kTimedOut : Answer::kUnreachable;
		if (fd >= 0)
			close(fd);
		return answer;
	}
	const std::string line = command + kEndOfLine;
	std::string reply;
	bool timed_out = false;
	std::size_t sent = 0;
	while (sent < line.size()) {
		ssize_t n = bound_by(fd, deadline)
		                ? send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL)
		                : (errno = EAGAIN, -1);
		if (n > 0) {
			sent += static_cast<std::size_t>(n);
		} else if (n < 0 && errno == EINTR) {
			continue;
		} else {
			timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
			break;
		}
	}
	char buffer[512];
	while (sent == line.size() && reply.find(kEndOfLine) == std::string::npos) {
		ssize_t n = bound_by(fd, deadline) ? recv(fd, buffer, sizeof(buffer), 0) : (errno = EAGAIN, -1);
		if (n > 0) {
			reply.append(buffer, static_cast<std::size_t>(n));
		} else if (n < 0 && errno == EINTR) {
			continue;
		} else {
			timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
			break;
		}
	}
	close(fd);
	std::size_t end = reply.find(kEndOfLine);
	if (end == std::string::npos) {
		if (timed_out)
			answer.outcome = Answer::kTimedOut;
		return answer;
	}
	reply.resize(end);
	if (starts_with(reply, kTaken)) {
		answer.outcome = Answer::kTaken;
		answer.text = reply.substr(std::strlen(kTaken));
	} else {
		// Whatever is not taken is refused; its text as it came when it
		// is not a refusal by the book.
		answer.outcome = Answer::kRefused;
		answer.text = starts_with(reply, kRefused) ? reply.substr(std::strlen(kRefused)) : reply;
	}
	return answer;
}

} // namespace mirvo::sim::control
