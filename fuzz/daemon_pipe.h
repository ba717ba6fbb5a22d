/* SPDX-License-Identifier: MIT */
#pragma once

// For fuzz targets: the library's connection to the daemon's socket path is
// replaced by one end of a socket pair whose other end already holds the
// bytes the "daemon" sends, followed by end of file, or by silence: a daemon
// that stalls there, for the library's bounded waits. No thread, no
// listening socket; with end of file a receive can never wait for more.

#include "tests/support/descriptor_count.h"

#include <cstddef>
#include <cstdint>

namespace mirvo::fuzz {

// The bytes the next connection to the daemon path will receive, then end
// of file, or with `stall_after` nothing more while the connection lasts.
void script_daemon_bytes(const uint8_t *data, std::size_t size, bool stall_after = false);

// What the library has sent on the current connection since the last call
// (up to `capacity` bytes), without waiting.
std::size_t take_daemon_input(char *sent, std::size_t capacity);

// What the library sent on the last connection (up to 64 KiB), and closes the
// daemon's end of it. Call once per connection, after the library is done.
std::size_t finish_daemon(char *sent, std::size_t capacity);

using mirvo::test::open_descriptor_count;

} // namespace mirvo::fuzz
