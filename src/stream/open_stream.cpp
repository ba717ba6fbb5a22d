// SPDX-License-Identifier: MIT
#include "src/stream/open_stream.h"

#include "peers/daemon_properties.h"
#include "src/log.h"
#include "src/stream/property_rewrite.h"
#include "src/stream/session_protocol.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace mirvo::stream {
namespace {

// Opening checks its arguments, fills a zeroed handle, rewrites the properties and then, if asked,
// connects the session. A unique pointer owns the handle until the final release, so an early
// return frees it; that deleter releases memory alone, whereas close_stream calls send_close
// first. Failures found here go through refuse, which records the reason and returns NULL in one
// step.
struct StreamFree {
	void operator()(mirvo_stream *stream) const noexcept { g_free(stream); }
};
using StreamPtr = std::unique_ptr<mirvo_stream, StreamFree>;

constexpr char kSourceName[] = "video";

mirvo_stream *refuse(mirvo_open_result *result, mirvo_open_error error, int sys_errno = 0) noexcept
{
	result->error = error;
	result->sys_errno = sys_errno;
	return nullptr;
}

mirvo_stream *out_of_memory(const char *caller, mirvo_open_result *result) noexcept
{
	log_line(LOG_ERR, "%s: out of memory", caller);
	return refuse(result, MIRVO_OPEN_NO_MEMORY, ENOMEM);
}

} // namespace

mirvo_stream *open_stream_common(const char *caller, const char *media_type,
                                 const char *media_props, bool connect, Deadline deadline,
                                 mirvo_open_result *result) noexcept
{
	mirvo_open_result ignored;
	if (!result)
		result = &ignored;
	*result = mirvo_open_result{};

	MediaType type;
	if (!parse_media_type(media_type, &type)) {
		log_line(LOG_WARNING, "Invalid media type!");
		return refuse(result, MIRVO_OPEN_BAD_ARGUMENT);
	}
	if (!media_props) {
		log_line(LOG_WARNING, "Invalid media properties!");
		return refuse(result, MIRVO_OPEN_BAD_ARGUMENT);
	}
	// A cancelling descriptor that is no descriptor (closed, or below the
	// -1 that means none) could never cancel.
	if (!deadline.cancel_usable())
		return refuse(result, MIRVO_OPEN_BAD_ARGUMENT, errno);

	// The handle and the rewritten properties come from allocations that
	// fail soft: memory that cannot be had fails the open, not the program.
	StreamPtr stream(g_try_new0(mirvo_stream, 1));
	if (!stream)
		return out_of_memory(caller, result);
	stream->fd = -1;
	stream->burst_length = parse_burst_length(media_props);
	stream->aligned_rows = parse_aligned_rows(media_props);

	if (type != MediaType::kRaw && std::strstr(media_props, daemon::kSdkFormatKey)) {
		log_line(LOG_WARNING, "sdk_format only to be used with IMAGE_UNCOMPRESSED.");
		return refuse(result, MIRVO_OPEN_BAD_ARGUMENT);
	}

	GCharPtr rewritten = rewrite_properties(type, media_props);
	if (!rewritten)
		return out_of_memory(caller, result);
	if (connect && !connect_session(stream.get(), kSourceName, rewritten.get(), deadline, result))
		return nullptr;

	result->error = MIRVO_OPEN_OK;
	return stream.release();
}

namespace {

// Puts an adopted socket into the state of one the library connected
// itself: blocking, with no receive or send time-out. The application may
// have set its own; the library's calls would take the waits they cut short
// for failures (a frame waited for without limit would fail after the
// application's time-out, or at once). What cannot be set (a descriptor
// that is no socket) is left alone: the frame calls then fail on their own.
void take_socket_as_own(int fd) noexcept
{
	const int flags = ::fcntl(fd, F_GETFL);
	if (flags >= 0 && (flags & O_NONBLOCK))
		::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	timeval none{0, 0};
	::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));
	::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
}

} // namespace

mirvo_stream *get_open_stream(const char *media_type, const char *media_props, int fd) noexcept
{
	mirvo_stream *stream =
	    open_stream_common("mirvo_get_open_stream", media_type, media_props, false);
	if (stream) {
		take_socket_as_own(fd);
		stream->fd = fd;
	}
	return stream;
}

void close_stream(mirvo_stream *stream) noexcept
{
	if (!stream)
		return;
	// Has to come before g_free, since it works on the handle.
	send_close(stream);
	g_free(stream);
}

const char *open_error_text(int32_t error) noexcept
{
	switch (error) {
	case MIRVO_OPEN_OK:
		return "The stream is open.";
	case MIRVO_OPEN_BAD_ARGUMENT:
		return "The media type or the media properties were refused.";
	case MIRVO_OPEN_NO_DAEMON:
		return "The streaming daemon is not running.";
	case MIRVO_OPEN_BUSY:
		return "The streaming daemon accepts no more connections.";
	case MIRVO_OPEN_REFUSED:
		return "The streaming daemon refused the stream.";
	case MIRVO_OPEN_TIMED_OUT:
		return "The streaming daemon did not answer in time.";
	case MIRVO_OPEN_CANCELLED:
		return "The open was cancelled.";
	case MIRVO_OPEN_NO_MEMORY:
		return "Out of memory.";
	case MIRVO_OPEN_FAILED:
		return "The connection to the streaming daemon failed.";
	default:
		return "Unknown open error.";
	}
}

} // namespace mirvo::stream
