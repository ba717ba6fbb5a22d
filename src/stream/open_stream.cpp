#include "open_stream.h"

#include "property_rewrite.h"
#include "session_protocol.h"

#include <glib.h>
#include <syslog.h>

#include <cstring>
#include <memory>

namespace mirvo::stream {
namespace {

struct StreamFree {
	void operator()(mirvo_stream *stream) const noexcept { g_free(stream); }
};
using StreamPtr = std::unique_ptr<mirvo_stream, StreamFree>;

constexpr char kSourceName[] = "video";

} // namespace

mirvo_stream *open_stream_common(const char *media_type, const char *media_props,
                                 bool connect, Deadline deadline)
{
	MediaType type;
	if (!parse_media_type(media_type, &type)) {
		syslog(LOG_WARNING, "Invalid media type!");
		return nullptr;
	}
	if (!media_props) {
		syslog(LOG_WARNING, "Invalid media properties!");
		return nullptr;
	}

	StreamPtr stream(g_new0(mirvo_stream, 1));
	stream->fd = -1;
	stream->burst_length = parse_burst_length(media_props);
	stream->aligned_rows = parse_aligned_rows(media_props);

	if (type != MediaType::kRaw && std::strstr(media_props, "sdk_format")) {
		syslog(LOG_WARNING, "sdk_format only to be used with IMAGE_UNCOMPRESSED.");
		return nullptr;
	}

	GCharPtr rewritten = rewrite_properties(type, media_props);
	if (connect && !connect_session(stream.get(), kSourceName, rewritten.get(), deadline))
		return nullptr;

	stream->row_stride = 0;
	return stream.release();
}

mirvo_stream *get_open_stream(const char *media_type, const char *media_props, int fd)
{
	mirvo_stream *stream = open_stream_common(media_type, media_props, false);
	if (stream)
		stream->fd = fd;
	return stream;
}

void close_stream(mirvo_stream *stream) noexcept
{
	if (!stream)
		return;
	send_close(stream);
	g_free(stream);
}

} // namespace mirvo::stream
