// SPDX-License-Identifier: MIT
#include "sim/interpose/daemon_redirect.h"

#include "peers/daemon_protocol.h"
#include "sim/interpose/real_functions.h"

#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mirvo::sim {
namespace {

// Plain storage, so that the shim works before and after static constructors.
char g_target[sizeof(sockaddr_un::sun_path)];
// Stays 0 until a connect() names the daemon path; atomic because that call may come from another
// thread than the reader's.
std::atomic<socklen_t> g_last_length{0};

const char *target_path()
{
	// A path set by the test wins over the environment, which is looked up again on each call.
	if (g_target[0] != '\0')
		return g_target;
	return std::getenv("MIRVO_SIM_DAEMON_SOCKET");
}

} // namespace

void redirect_daemon_socket(const char *path)
{
	if (!path) {
		g_target[0] = '\0';
		return;
	}
	std::strncpy(g_target, path, sizeof(g_target) - 1);
	// strncpy() adds no terminator when the path fills the space it is given.
	g_target[sizeof(g_target) - 1] = '\0';
}

socklen_t last_daemon_address_length()
{
	return g_last_length.load();
}

} // namespace mirvo::sim

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr *address,
                                                              socklen_t length)
{
	using namespace mirvo::sim;
	auto next = real_functions().connect;
	if (!next) {
		errno = ENOSYS;
		return -1;
	}
	// The length must reach past the family field, so path_room below is at least 1 and cannot
	// wrap.
	if (address && address->sa_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path)) {
		const auto *unix_address = reinterpret_cast<const sockaddr_un *>(address);
		std::size_t path_room = length - offsetof(sockaddr_un, sun_path);
		constexpr std::size_t kPathLength = sizeof(mirvo::daemon::kDaemonSocketPath) - 1;
		// sun_path may lack a terminator, so the search stops at the length passed. Comparing
		// lengths first rules out longer paths with the same beginning and keeps memcmp() within
		// the address.
		if (strnlen(unix_address->sun_path, path_room) == kPathLength &&
		    std::memcmp(unix_address->sun_path, mirvo::daemon::kDaemonSocketPath, kPathLength) == 0) {
			// Recorded even when no target is set and the call goes on unchanged.
			g_last_length = length;
			const char *target = target_path();
			// A value from the environment can have any length; one that leaves no room for the
			// terminator is not used.
			if (target && std::strlen(target) < sizeof(sockaddr_un::sun_path)) {
				sockaddr_un redirected{};
				redirected.sun_family = AF_UNIX;
				std::strcpy(redirected.sun_path, target);
				return next(fd, reinterpret_cast<const sockaddr *>(&redirected),
				            sizeof(redirected));
			}
		}
	}
	return next(fd, address, length);
}
