// SPDX-License-Identifier: MIT
#include "src/stream/session_protocol.h"

#include "src/log.h"
#include "src/stream/receive.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirvo::stream {
namespace {

// A daemon that has gone away must show up as a failed send, never as a
// SIGPIPE that ends the host program.
constexpr int kSendFlags = MSG_NOSIGNAL;

int connect_to_daemon(int fd) noexcept
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	static_assert(sizeof(daemon::kDaemonSocketPath) <= sizeof(address.sun_path));
	std::memcpy(address.sun_path, daemon::kDaemonSocketPath, sizeof(daemon::kDaemonSocketPath));
	// The daemon expects the full size of the address structure, not the
	// length of the path.
	const auto *target = reinterpret_cast<const sockaddr *>(&address);
	// A blocking connect that a signal interrupts, while the daemon's queue
	// of connections is full, leaves a Unix socket unconnected, yet polling
	// it reports it writable at once with no error pending: waiting for
	// writability would take it for connected. Issuing the connect again is
	// what waits on; one that completed in between reports EISCONN.
	for (bool again = false;; again = true) {
		if (::connect(fd, target, sizeof(address)) == 0)
			return 0;
		if (errno == EISCONN && again)
			return 0;
		if (errno != EINTR)
			return -1;
	}
}

// Records why the open failed; false, for the caller to return.
bool fail(mirvo_open_result *result, mirvo_open_error error, int sys_errno = 0) noexcept
{
	result->error = error;
	result->sys_errno = sys_errno;
	return false;
}

// What a failed system call says about the open.
mirvo_open_error error_of_call(int sys_errno) noexcept
{
	switch (sys_errno) {
	case ENOMEM:
	case ENOBUFS:
		return MIRVO_OPEN_NO_MEMORY;
	default:
		return MIRVO_OPEN_FAILED;
	}
}

// What a wait that did not end with the daemon's bytes says about the open.
bool fail_wait(mirvo_open_result *result, const IoResult &got) noexcept
{
	switch (got.outcome) {
	case IoOutcome::kTimedOut:
		return fail(result, MIRVO_OPEN_TIMED_OUT);
	case IoOutcome::kCancelled:
		return fail(result, MIRVO_OPEN_CANCELLED);
	case IoOutcome::kClosed:
		return fail(result, MIRVO_OPEN_FAILED);
	case IoOutcome::kFailed:
	case IoOutcome::kDone:
		break;
	}
	return fail(result, error_of_call(got.error), got.error);
}

// What a failed connect says about the open.
mirvo_open_error error_of_connect(int sys_errno) noexcept
{
	switch (sys_errno) {
	case ENOENT:        // no socket at the path
	case ECONNREFUSED:  // a socket that nobody listens on
		return MIRVO_OPEN_NO_DAEMON;
	case EAGAIN:  // the daemon's queue of connections is full
		return MIRVO_OPEN_BUSY;
	default:
		return error_of_call(sys_errno);
	}
}

// A blocking socket connected to the daemon; none, with `result` told why,
// when it cannot be had.
UniqueFd connect_socket(Deadline deadline, mirvo_open_result *result) noexcept
{
	// Close-on-exec: programs the application starts must not inherit the
	// camera. With a deadline (or something to cancel the wait) the
	// connection is made without blocking: a daemon whose queue of
	// connections is full refuses at once, instead of keeping the call
	// waiting for it to accept. The socket blocks again afterwards, like
	// every stream socket.
	const int nonblocking = deadline.blocks() ? 0 : SOCK_NONBLOCK;
	UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | nonblocking, 0));
	if (!socket.valid()) {
		fail(result, error_of_call(errno), errno);
		return socket;
	}
	if (connect_to_daemon(socket.get()) != 0) {
		const int error = errno;
		fail(result, error_of_connect(error), error);
		return UniqueFd();
	}
	if (nonblocking) {
		int flags = ::fcntl(socket.get(), F_GETFL);
		if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
			fail(result, error_of_call(errno), errno);
			return UniqueFd();
		}
	}
	return socket;
}

// The open command, formatted into `command`: its length, or -1 when it
// does not fit. A command cut short would reach the daemon without its line
// feed: a wrong stream, and a daemon still waiting for the end of the line.
// Such a command is not sent at all, and is refused before anything is
// connected, so that it is a bad argument whether a daemon runs or not.
int format_open_command(char (&command)[daemon::kOpenCommandBuffer], const char *source,
                        const char *props) noexcept
{
	int length = g_snprintf(command, sizeof(command), daemon::kOpenCommandFormat, source, props);
	if (length < 0 || static_cast<std::size_t>(length) >= sizeof(command))
		return -1;
	return length;
}

// Sends the open command of `length` bytes on `fd` and takes the daemon's
// reply by `deadline`. True when the daemon accepted the session; else
// `result` says why not.
bool open_session(int fd, const char *command, std::size_t length, Deadline deadline,
                  mirvo_open_result *result) noexcept
{
	// The command fits the fresh socket's send buffer: the send does not wait.
	IoResult sent = send_bytes(fd, command, length, deadline);
	if (sent.outcome != IoOutcome::kDone)
		return fail_wait(result, sent);

	// Only the first two reply bytes decide; the daemon pads the reply to 16.
	unsigned char reply[daemon::kOpenReplyLength];
	IoResult got = receive_bytes(fd, reply, sizeof(reply), deadline);
	describe_reply(reply, got.bytes, result->reply, sizeof(result->reply));
	if (got.outcome != IoOutcome::kDone)
		return fail_wait(result, got);
	if (std::memcmp(reply, daemon::kOpenAccepted, sizeof(daemon::kOpenAccepted) - 1) != 0)
		return fail(result, MIRVO_OPEN_REFUSED);
	return true;
}

} // namespace

void describe_reply(const unsigned char *reply, std::size_t length, char *text,
                    std::size_t capacity) noexcept
{
	static const char kHex[] = "0123456789abcdef";
	while (length > 0 && reply[length - 1] == 0)
		--length;
	std::size_t at = 0;
	for (std::size_t i = 0; i < length; ++i) {
		const unsigned char byte = reply[i];
		const bool plain = byte >= 0x20 && byte < 0x7f && byte != '\\';
		const std::size_t need = plain ? 1 : 4;
		if (at + need >= capacity)
			break;
		if (plain) {
			text[at++] = static_cast<char>(byte);
		} else {
			text[at++] = '\\';
			text[at++] = 'x';
			text[at++] = kHex[byte >> 4];
			text[at++] = kHex[byte & 15];
		}
	}
	if (capacity > 0)
		text[at] = '\0';
}

bool connect_session(mirvo_stream *stream, const char *source, const char *props,
                     Deadline deadline, mirvo_open_result *result) noexcept
{
	mirvo_open_result ignored;
	if (!result)
		result = &ignored;
	*result = mirvo_open_result{};
	// A handle that already holds a socket is reconnected: its old session
	// is dropped first, and the handle holds none whatever fails next.
	end_session(stream);

	if (!source || !props)
		return fail(result, MIRVO_OPEN_BAD_ARGUMENT);
	// The daemon reads commands as lines: a line feed inside the properties
	// would end the open command early and make the rest a command of its own.
	if (std::strchr(source, '\n') || std::strchr(props, '\n')) {
		log_line(LOG_WARNING, "Invalid media properties!");
		return fail(result, MIRVO_OPEN_BAD_ARGUMENT);
	}
	char command[daemon::kOpenCommandBuffer];
	const int length = format_open_command(command, source, props);
	if (length < 0) {
		log_line(LOG_WARNING, "Media properties are too long!");
		return fail(result, MIRVO_OPEN_BAD_ARGUMENT);
	}
	UniqueFd socket = connect_socket(deadline, result);
	if (!socket.valid() ||
	    !open_session(socket.get(), command, static_cast<std::size_t>(length), deadline, result))
		return false;

	begin_session(stream, socket.release());
	result->error = MIRVO_OPEN_OK;
	return true;
}

IoResult request_frame(mirvo_stream *stream, Deadline deadline) noexcept
{
	return send_bytes(stream->fd, daemon::kPullCommand, sizeof(daemon::kPullCommand) - 1, deadline);
}

bool send_close(mirvo_stream *stream) noexcept
{
	if (!stream)
		return false;
	// Closing waits for nothing: a daemon that does not read its socket
	// would keep a blocking send waiting for good. A command that does not
	// fit is dropped; the daemon sees the session end with the socket.
	ssize_t sent;
	do
		sent = ::send(stream->fd, daemon::kCloseCommand, sizeof(daemon::kCloseCommand) - 1,
		              kSendFlags | MSG_DONTWAIT);
	while (sent < 0 && errno == EINTR);
	::close(stream->fd);
	return sent >= 0;
}

} // namespace mirvo::stream
