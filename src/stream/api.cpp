// Exported functions of the stream client: forwarders into mirvo::stream.
#include "mirvo.h"

#include "boundary.h"
#include "open_stream.h"
#include "safe_io.h"
#include "session_protocol.h"

using mirvo::guard;

extern "C" {

mirvo_stream *mirvo_open_stream(const char *media_type, const char *media_props) noexcept
{
	return guard<mirvo_stream *>("mirvo_open_stream", nullptr, [&] {
		return mirvo::stream::open_stream_common(media_type, media_props, true);
	});
}

mirvo_stream *mirvo_get_open_stream(const char *media_type, const char *media_props,
                                    int fd) noexcept
{
	return guard<mirvo_stream *>("mirvo_get_open_stream", nullptr, [&] {
		return mirvo::stream::get_open_stream(media_type, media_props, fd);
	});
}

int mirvo_get_stream_fd(const mirvo_stream *stream) noexcept
{
	return stream ? stream->fd : -1;
}

void mirvo_close_stream(mirvo_stream *stream) noexcept
{
	mirvo::stream::close_stream(stream);
}

int mirvo_connect(mirvo_stream *stream, const char *source, const char *props) noexcept
{
	if (!stream)
		return 0;
	return mirvo::stream::connect_session(stream, source, props) ? 1 : 0;
}

int safe_recv(int fd, void *buffer, size_t length, int flags) noexcept
{
	return mirvo::stream::safe_recv(fd, buffer, length, flags);
}

int safe_read(int fd, void *buffer, size_t length) noexcept
{
	return mirvo::stream::safe_read(fd, buffer, length);
}

int safe_send(int fd, const void *buffer, size_t length, int flags) noexcept
{
	return mirvo::stream::safe_send(fd, buffer, length, flags);
}

} // extern "C"
