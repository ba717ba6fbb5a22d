#pragma once

#include "receive.h"
#include "stream.h"

namespace mirvo::stream {

// Checks the media type and properties, reads the options the library
// honours itself and, when `connect` is true, opens the daemon session with
// the rewritten properties. NULL (logged where the caller is at fault) on
// failure; no partly built handle survives. Throws std::bad_alloc when the
// rewritten properties cannot be built; the handle is released on the way.
// The daemon's reply is waited for until `deadline`.
mirvo_stream *open_stream_common(const char *media_type, const char *media_props,
                                 bool connect, Deadline deadline = Deadline::never());

mirvo_stream *get_open_stream(const char *media_type, const char *media_props, int fd);

void close_stream(mirvo_stream *stream) noexcept;

} // namespace mirvo::stream
