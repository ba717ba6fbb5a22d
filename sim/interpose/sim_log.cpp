// SPDX-License-Identifier: MIT
#include "sim/interpose/sim_log.h"

#include "sim/interpose/real_functions.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mirvo::sim {
namespace {

constexpr std::size_t kLineMax = 4096;

// Plain storage, so that it works before and after static constructors.
char g_identity[64];
std::mutex g_identity_mutex;

// The C library's close(): the preload's own close() stands in front of it.
int close_socket(int fd)
{
	auto next = real_functions().close;
	return next ? next(fd) : -1;
}

} // namespace

bool sim_log_verbose()
{
	const char *verbose = std::getenv("MIRVO_SIM_VERBOSE");
	return verbose && std::strcmp(verbose, "1") == 0;
}

void sim_log_line(const char *line)
{
	const char *path = std::getenv("MIRVO_SIM_LOG_SOCKET");
	if (!path || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
		return;
	int saved_errno = errno;
	// A socket per line: the program may close descriptors it does not
	// know of, and a number kept here could name another file by then.
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd >= 0) {
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		std::strcpy(address.sun_path, path);
		(void)!sendto(fd, line, strnlen(line, kLineMax), MSG_NOSIGNAL,
		              reinterpret_cast<const sockaddr *>(&address), sizeof(address));
		close_socket(fd);
	}
	errno = saved_errno;
}

void sim_log_printf(const char *format, ...)
{
	if (!std::getenv("MIRVO_SIM_LOG_SOCKET"))
		return;
	int saved_errno = errno;
	char line[kLineMax];
	va_list args;
	va_start(args, format);
	std::vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	sim_log_line(line);
	errno = saved_errno;
}

const char *sim_log_program(char *buffer, unsigned long size)
{
	std::lock_guard<std::mutex> lock(g_identity_mutex);
	const char *name = g_identity[0] ? g_identity : program_invocation_short_name;
	std::snprintf(buffer, size, "%s[%d]", name, static_cast<int>(getpid()));
	return buffer;
}

void sim_log_set_identity(const char *identity)
{
	std::lock_guard<std::mutex> lock(g_identity_mutex);
	if (!identity) {
		g_identity[0] = '\0';
		return;
	}
	std::strncpy(g_identity, identity, sizeof(g_identity) - 1);
	g_identity[sizeof(g_identity) - 1] = '\0';
}

} // namespace mirvo::sim
