/* SPDX-License-Identifier: MIT */
#pragma once

// The library's frame calls on a stream opened on the case's socket (the
// daemon's fixed path redirected there).

#include "bench/client.h"

#include <string>

namespace mirvo::bench {

// mirvo_get_frame() + mirvo_frame_free().
ClientFactory library_client(const std::string &path, const char *media_type,
                             const std::string &props);

// The bounded calls: each frame with one mirvo_get_frame_timeout() call, or
// with `event_loop` as an event loop takes it (the request with a time-out
// of 0, a wait for readability, then the frame with a time-out).
ClientFactory timed_library_client(const std::string &path, const char *media_type,
                                   const std::string &props, bool event_loop);

} // namespace mirvo::bench
