#pragma once

#include "daemon_messages.h"
#include "receive.h"
#include "stream.h"

namespace mirvo::stream {

// Opens the daemon session: connects, sends "OPEN <source> <props>\n" and
// accepts a 16-byte reply beginning "OK", then stores the socket in
// stream->fd. A socket the handle held before is closed first. On failure
// nothing stays open and stream->fd is -1. A NULL source or property string,
// or one holding a line feed, is refused before anything is made. The reply
// is waited for until `deadline`.
bool connect_session(mirvo_stream *stream, const char *source, const char *props,
                     Deadline deadline = Deadline::never()) noexcept;

// Sends "PULL\n". True when the send reported no error.
bool request_frame(mirvo_stream *stream) noexcept;

// Sends "CLOSE\n" and closes the socket whatever the send gave. True when the
// send reported no error; false and nothing done for a NULL stream.
bool send_close(mirvo_stream *stream) noexcept;

} // namespace mirvo::stream
