/* SPDX-License-Identifier: MIT */
#pragma once

#include "peers/daemon_protocol.h"
#include "mirvo.h"
#include "src/stream/receive.h"
#include "src/stream/stream.h"

namespace mirvo::stream {

// Opens the daemon session: connects, sends "OPEN <source> <props>\n" and
// accepts a 16-byte reply beginning "OK", then stores the socket in
// stream->fd. A socket the handle held before is closed first. On failure
// nothing stays open and stream->fd is -1. A NULL source or property string,
// or one holding a line feed, is refused before anything is made. The reply
// is waited for until `deadline`. `result`, when not NULL, is told why the
// open failed (its error, the failed call's errno and the daemon's reply).
bool connect_session(mirvo_stream *stream, const char *source, const char *props,
                     Deadline deadline = Deadline::never(),
                     mirvo_open_result *result = nullptr) noexcept;

// Sends "PULL\n" by `deadline`. What the send gave.
IoResult request_frame(mirvo_stream *stream, Deadline deadline) noexcept;

// Sends "CLOSE\n" without waiting (it is dropped when the socket has no room
// for it) and closes the socket whatever the send gave. True when the send
// reported no error; false and nothing done for a NULL stream.
bool send_close(mirvo_stream *stream) noexcept;

// The daemon's reply as text for mirvo_open_result::reply: printable ASCII
// as it is, other bytes and the backslash as \xNN, the NUL bytes that pad
// the reply left out.
void describe_reply(const unsigned char *reply, std::size_t length, char *text,
                    std::size_t capacity) noexcept;

} // namespace mirvo::stream
