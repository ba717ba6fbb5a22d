// SPDX-License-Identifier: MIT
#include "fuzz/daemon_pipe.h"

#include "peers/daemon_protocol.h"
#include "sim/interpose/real_functions.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mirvo::fuzz {
namespace {

// Defines connect() itself, so that a connection to the daemon's path gets a socket pair and any
// other goes to the real function. The calls go in order: script_daemon_bytes, the connection,
// take_daemon_input as wanted, finish_daemon. These globals hold one connection at a time and have
// no lock.
const uint8_t *g_bytes = nullptr;
std::size_t g_size = 0;
bool g_stall_after = false;
int g_daemon_end = -1;

} // namespace

void script_daemon_bytes(const uint8_t *data, std::size_t size, bool stall_after)
{
	// Only the pointer is kept, so the caller's bytes must stay alive until the connection is
	// made.
	g_bytes = data;
	g_size = size;
	g_stall_after = stall_after;
}

std::size_t take_daemon_input(char *sent, std::size_t capacity)
{
	std::size_t total = 0;
	if (g_daemon_end < 0)
		return 0;
	while (total < capacity) {
		// Nothing waiting, a hang-up and an error all end the loop alike, with what was read so
		// far.
		ssize_t n = ::recv(g_daemon_end, sent + total, capacity - total, MSG_DONTWAIT);
		if (n <= 0)
			break;
		total += static_cast<std::size_t>(n);
	}
	return total;
}

std::size_t finish_daemon(char *sent, std::size_t capacity)
{
	if (g_daemon_end < 0)
		return 0;
	std::size_t total = take_daemon_input(sent, capacity);
	::close(g_daemon_end);
	// With -1 stored, a second call returns 0 instead of closing a descriptor number that may have
	// been reused.
	g_daemon_end = -1;
	return total;
}

} // namespace mirvo::fuzz

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr *address,
                                                              socklen_t length)
{
	using namespace mirvo::fuzz;
	const auto *unix_address = reinterpret_cast<const sockaddr_un *>(address);
	if (!address || address->sa_family != AF_UNIX ||
	    std::strncmp(unix_address->sun_path, mirvo::daemon::kDaemonSocketPath,
	                 sizeof(mirvo::daemon::kDaemonSocketPath)) != 0)
		return mirvo::sim::real_functions().connect(fd, address, length);

	int pair[2];
	if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
		return -1;
	// Bigger buffers than the default, so a whole input fits before the
	// library reads a byte.
	int room = 4 << 20;
	::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
	::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
	std::size_t written = 0;
	while (written < g_size) {
		// Nobody reads the other end yet, so a blocking send would hang once the buffer was full.
		ssize_t n = ::send(pair[1], g_bytes + written, g_size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n <= 0)
			break;
		written += static_cast<std::size_t>(n);
	}
	// Only the sending side is shut, so what the library writes can still be received.
	if (!g_stall_after)
		::shutdown(pair[1], SHUT_WR);
	::dup2(pair[0], fd);
	::close(pair[0]);
	// The pair's other end now sits under the caller's own descriptor number; this end stays open
	// until finish_daemon.
	g_daemon_end = pair[1];
	return 0;
}
