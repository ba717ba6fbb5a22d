// SPDX-License-Identifier: MIT
#include "sim/daemon/session.h"

#include "peers/daemon_protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace mirvo::sim {

bool send_bytes(int fd, const char *data, std::size_t length)
{
	std::size_t sent = 0;
	while (sent < length) {
		const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL);
		if (n > 0)
			sent += static_cast<std::size_t>(n);
		else if (n == 0 || errno != EINTR)
			return false;
	}
	return true;
}

bool Session::send(std::string_view bytes)
{
	if (send_bytes(fd_, bytes.data(), bytes.size()))
		return true;
	take_rest();
	return false;
}

bool Session::pause(std::chrono::milliseconds length)
{
	using Clock = std::chrono::steady_clock;
	const Clock::time_point end = Clock::now() + length;
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
		if (left.count() <= 0)
			return true;
		// POLLRDHUP: the client has closed its end.
		pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLRDHUP, 0}};
		// One more than the truncated remainder, so that poll() does not wake just short of the
		// end: 2.7 ms left gives 3. The cap fits an int, and the loop continues longer waits.
		int timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
		int ready = ::poll(fds, 2, timeout);
		if ((ready < 0 && errno != EINTR) ||
		    (ready > 0 && (fds[0].revents || (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))))) {
			take_rest();
			return false;
		}
	}
}

void Session::take_rest()
{
	char rest[4096];
	ssize_t n;
	while ((n = ::recv(fd_, rest, sizeof(rest), MSG_DONTWAIT)) > 0)
		record_->received.append(rest, static_cast<std::size_t>(n));
	if (record_->received.find(daemon::kCloseCommand) != std::string::npos)
		record_->closed_by_client = true;
}

} // namespace mirvo::sim
