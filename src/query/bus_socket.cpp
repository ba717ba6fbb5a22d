// SPDX-License-Identifier: MIT
#include "src/query/bus_socket.h"

#include "base/unique_fd.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace mirvo::query {
namespace {

using SocketPtr = std::unique_ptr<GSocket, GObjectUnref>;
using StreamPtr = std::unique_ptr<GSocketConnection, GObjectUnref>;

void set_errno_error(ErrorPtr &error, int code, const char *what)
{
	error.reset(g_error_new(G_IO_ERROR, g_io_error_from_errno(code), "%s: %s", what,
	                        g_strerror(code)));
}

// The socket address of the first Unix socket entry of `address`; false
// (with `error`) when it names none.
bool unix_socket_address(const char *address, sockaddr_un &to, socklen_t &length,
                         ErrorPtr &error)
{
	StrvPtr entries(g_strsplit(address, ";", -1));
	for (gchar **entry = entries.get(); *entry; ++entry) {
		if (!g_str_has_prefix(*entry, "unix:"))
			continue;
		StrvPtr keys(g_strsplit(*entry + 5, ",", -1));
		for (gchar **key = keys.get(); *key; ++key) {
			const bool abstract = g_str_has_prefix(*key, "abstract=");
			if (!abstract && !g_str_has_prefix(*key, "path="))
				continue;
			GCharPtr path(g_uri_unescape_string(std::strchr(*key, '=') + 1, nullptr));
			const std::size_t size = path ? std::strlen(path.get()) : 0;
			// An abstract name goes after a leading NUL, a path before a
			// closing one.
			if (size == 0 || size >= sizeof to.sun_path) {
				error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
				                        "unusable socket address in '%s'", address));
				return false;
			}
			std::memset(&to, 0, sizeof to);
			to.sun_family = AF_UNIX;
			std::memcpy(to.sun_path + (abstract ? 1 : 0), path.get(), size);
			length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size +
			                                 (abstract ? 1 : 0));
			return true;
		}
	}
	error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
	                        "no Unix socket in the bus address '%s'", address));
	return false;
}

// Waits until `fd` is ready for `events`; false (with `error`) once the
// deadline has passed.
bool wait_ready(int fd, short events, const MonotonicDeadline &deadline, ErrorPtr &error)
{
	pollfd ready{fd, events, 0};
	for (;;) {
		const int left = deadline.remaining_ms();
		if (left == 0) {
			error.reset(timed_out_error());
			return false;
		}
		const int got = poll(&ready, 1, left);
		if (got > 0)
			return true;
		if (got < 0 && errno != EINTR) {
			set_errno_error(error, errno, "Could not wait for the bus");
			return false;
		}
	}
}

bool send_all(int fd, const char *data, std::size_t size, const MonotonicDeadline &deadline,
              ErrorPtr &error)
{
	while (size > 0) {
		const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
		if (sent > 0) {
			data += sent;
			size -= static_cast<std::size_t>(sent);
		} else if (sent < 0 && errno == EINTR) {
		} else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			if (!wait_ready(fd, POLLOUT, deadline, error))
				return false;
		} else {
			set_errno_error(error, errno, "Could not write to the bus");
			return false;
		}
	}
	return true;
}

// One line of the server's, "\r\n" taken off. The server says nothing more
// until the client has spoken again, so that nothing of the next line (nor
// of the first message) is read with it.
bool receive_line(int fd, char *line, std::size_t size, const MonotonicDeadline &deadline,
                  ErrorPtr &error)
{
	std::size_t have = 0;
	for (;;) {
		const ssize_t got = recv(fd, line + have, size - 1 - have, 0);
		if (got > 0) {
			have += static_cast<std::size_t>(got);
			line[have] = '\0';
			if (have >= 2 && line[have - 2] == '\r' && line[have - 1] == '\n') {
				line[have - 2] = '\0';
				return true;
			}
			if (have == size - 1)
				break;
		} else if (got == 0) {
			error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
			                                "The bus closed the connection while authenticating"));
			return false;
		} else if (errno == EINTR) {
		} else if (errno == EAGAIN || errno == EWOULDBLOCK) {
			if (!wait_ready(fd, POLLIN, deadline, error))
				return false;
		} else {
			set_errno_error(error, errno, "Could not read from the bus");
			return false;
		}
	}
	error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
	                                "The bus sent an unexpected answer while authenticating"));
	return false;
}

// SASL EXTERNAL, as the bus asks of a local client: the credentials byte,
// the process's user id, the server's OK, BEGIN.
bool authenticate(int fd, const MonotonicDeadline &deadline, ErrorPtr &error)
{
	char uid[16];
	std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(geteuid()));
	char request[64] = "";
	std::size_t size = 0;
	request[size++] = '\0';
	size += static_cast<std::size_t>(std::snprintf(request + size, sizeof request - size,
	                                               "AUTH EXTERNAL "));
	for (const char *digit = uid; *digit; ++digit)
		size += static_cast<std::size_t>(std::snprintf(request + size, sizeof request - size,
		                                               "%02x", static_cast<unsigned char>(*digit)));
	size += static_cast<std::size_t>(std::snprintf(request + size, sizeof request - size, "\r\n"));
	if (!send_all(fd, request, size, deadline, error))
		return false;
	char answer[256];
	if (!receive_line(fd, answer, sizeof answer, deadline, error))
		return false;
	if (!g_str_has_prefix(answer, "OK ")) {
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
		                        "The bus refused the authentication: %s", answer));
		return false;
	}
	static const char kBegin[] = "BEGIN\r\n";
	return send_all(fd, kBegin, sizeof kBegin - 1, deadline, error);
}

// Connects `fd` to `to`, waiting at most until the deadline for a bus whose
// queue of connections to accept is full.
bool connect_socket(int fd, const sockaddr_un &to, socklen_t length,
                    const MonotonicDeadline &deadline, ErrorPtr &error)
{
	for (;;) {
		if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), length) == 0)
			return true;
		if (errno == EINTR)
			continue;
		if (errno == EINPROGRESS) {
			if (!wait_ready(fd, POLLOUT, deadline, error))
				return false;
			int code = 0;
			socklen_t code_size = sizeof code;
			if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &code_size) != 0)
				code = errno;
			if (code == 0)
				return true;
			set_errno_error(error, code, "Could not connect");
			return false;
		}
		if (errno != EAGAIN) {
			set_errno_error(error, errno, "Could not connect");
			return false;
		}
		// A full queue says nothing when it has room again: try again soon.
		const int left = deadline.remaining_ms();
		if (left == 0) {
			error.reset(timed_out_error());
			return false;
		}
		poll(nullptr, 0, left < 0 || left > 10 ? 10 : left);
	}
}

} // namespace

GError *timed_out_error() noexcept
{
	return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
	                           g_dgettext("glib20", "Timeout was reached"));
}

ConnectionPtr connect_authenticated(const char *address, const MonotonicDeadline &deadline,
                                    ErrorPtr &error) noexcept
{
	sockaddr_un to{};
	socklen_t length = 0;
	if (!unix_socket_address(address, to, length, error))
		return nullptr;
	UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
	if (fd.get() < 0) {
		set_errno_error(error, errno, "Could not make a socket");
		return nullptr;
	}
	if (!connect_socket(fd.get(), to, length, deadline, error) ||
	    !authenticate(fd.get(), deadline, error))
		return nullptr;
	SocketPtr socket(g_socket_new_from_fd(fd.get(), out(error)));
	if (!socket)
		return nullptr;
	fd.release();  // the socket's now
	StreamPtr stream(g_socket_connection_factory_create_connection(socket.get()));
	// Authenticated already: GDBus only reads and writes the messages, with
	// no wait of its own here.
	return ConnectionPtr(g_dbus_connection_new_sync(G_IO_STREAM(stream.get()), nullptr,
	                                                G_DBUS_CONNECTION_FLAGS_NONE, nullptr,
	                                                nullptr, out(error)));
}

} // namespace mirvo::query
