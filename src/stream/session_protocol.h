#pragma once

#include "stream.h"

namespace mirvo::stream {

// The streaming daemon's socket. Fixed by the platform.
inline constexpr char kDaemonSocketPath[] = "/var/run/kesmar/mdpsock";

// Opens the daemon session: connects, sends "OPEN <source> <props>\n" and
// accepts a 16-byte reply beginning "OK". Stores the socket in stream->fd
// (-1 if it could not be created). On failure the socket is closed. A source
// or property string holding a line feed is refused before anything is made.
bool connect_session(mirvo_stream *stream, const char *source, const char *props) noexcept;

// Sends "PULL\n". True when the send reported no error.
bool request_frame(mirvo_stream *stream) noexcept;

// Sends "CLOSE\n" and closes the socket whatever the send gave. True when the
// send reported no error; false and nothing done for a NULL stream.
bool send_close(mirvo_stream *stream) noexcept;

} // namespace mirvo::stream
