/* SPDX-License-Identifier: MIT */
#pragma once

#include "mirvo.h"
#include "src/stream/receive.h"
#include "src/stream/stream.h"

namespace mirvo::stream {

// Checks the media type and properties, reads the options the library
// honours itself and, when `connect` is true, opens the daemon session with
// the rewritten properties. NULL (logged where the caller is at fault, and
// for memory that cannot be had, under the name `caller`) on failure; no
// partly built handle survives. The daemon's reply is waited for until
// `deadline`. `result`, when not NULL, is filled on success and on failure.
mirvo_stream *open_stream_common(const char *caller, const char *media_type,
                                 const char *media_props, bool connect,
                                 Deadline deadline = Deadline::never(),
                                 mirvo_open_result *result = nullptr) noexcept;

mirvo_stream *get_open_stream(const char *media_type, const char *media_props, int fd) noexcept;

void close_stream(mirvo_stream *stream) noexcept;

// The sentence for a mirvo_open_error value; one for values it does not know.
const char *open_error_text(int32_t error) noexcept;

} // namespace mirvo::stream
