#include "session_protocol.h"

#include "receive.h"
#include "safe_io.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

namespace mirvo::stream {
namespace {

// A daemon that has gone away must show up as a failed send, never as a
// SIGPIPE that ends the host program.
constexpr int kSendFlags = MSG_NOSIGNAL;

bool connect_to_daemon(int fd) noexcept
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	static_assert(sizeof(kDaemonSocketPath) <= sizeof(address.sun_path));
	std::memcpy(address.sun_path, kDaemonSocketPath, sizeof(kDaemonSocketPath));
	// The daemon expects the full size of the address structure, not the
	// length of the path.
	return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
}

} // namespace

bool connect_session(mirvo_stream *stream, const char *source, const char *props,
                     Deadline deadline) noexcept
{
	// A handle that already holds a socket is reconnected: its old session
	// is dropped first, with whatever state it had. Whatever fails below,
	// the handle is left holding no descriptor: a number kept after its
	// socket was closed would later be someone else's, and closing the
	// stream would close that instead.
	if (stream->fd >= 0)
		::close(stream->fd);
	stream->fd = -1;
	stream->frame_requested = false;
	stream->failed = true;

	if (!source || !props)
		return false;
	// The daemon reads commands as lines: a line feed inside the properties
	// would end the open command early and make the rest a command of its own.
	if (std::strchr(source, '\n') || std::strchr(props, '\n')) {
		syslog(LOG_WARNING, "Invalid media properties!");
		return false;
	}

	// Close-on-exec: programs the application starts must not inherit the
	// camera. With a deadline the connection is made without blocking: a
	// daemon whose queue of connections is full refuses at once, instead of
	// keeping the call waiting for it to accept. The socket blocks again
	// afterwards, like every stream socket.
	const int nonblocking = deadline.unlimited() ? 0 : SOCK_NONBLOCK;
	UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | nonblocking, 0));
	if (!socket.valid())
		return false;

	if (!connect_to_daemon(socket.get()))
		return false;
	if (nonblocking) {
		int flags = ::fcntl(socket.get(), F_GETFL);
		if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
			return false;
	}

	// A command that does not fit would reach the daemon cut short, without
	// its line feed: a wrong stream, and a daemon still waiting for the end
	// of the line. Such a command is not sent at all.
	char command[kOpenCommandBuffer];
	int length = g_snprintf(command, sizeof(command), kOpenCommandFormat, source, props);
	if (length < 0 || static_cast<std::size_t>(length) >= sizeof(command)) {
		syslog(LOG_WARNING, "Media properties are too long!");
		return false;
	}
	// The command fits the fresh socket's send buffer: the send does not wait.
	if (safe_send(socket.get(), command, static_cast<std::size_t>(length), kSendFlags) < 0)
		return false;

	// Only the first two reply bytes decide; the daemon pads the reply to 16.
	char reply[kOpenReplyLength];
	if (receive_bytes(socket.get(), reply, sizeof(reply), deadline).outcome != Received::kAll)
		return false;
	if (std::memcmp(reply, kOpenAccepted, sizeof(kOpenAccepted) - 1) != 0)
		return false;

	stream->fd = socket.release();
	stream->failed = false;
	return true;
}

bool request_frame(mirvo_stream *stream) noexcept
{
	return safe_send(stream->fd, kPullCommand, sizeof(kPullCommand) - 1, kSendFlags) >= 0;
}

bool send_close(mirvo_stream *stream) noexcept
{
	if (!stream)
		return false;
	int sent = safe_send(stream->fd, kCloseCommand, sizeof(kCloseCommand) - 1, kSendFlags);
	::close(stream->fd);
	return sent >= 0;
}

} // namespace mirvo::stream
