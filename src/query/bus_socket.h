/* SPDX-License-Identifier: MIT */
#pragma once

#include "base/monotonic_deadline.h"
#include "src/glib_ptr.h"

namespace mirvo::query {

// A connection to the bus at `address` (a D-Bus address: its first
// "unix:path=" or "unix:abstract=" entry), connected and authenticated
// (SASL EXTERNAL) on a socket of its own in the calling thread, every wait
// bounded by `deadline`; then handed to GDBus as an authenticated stream.
// Nothing runs in GLib's thread pool, so that a pool the application keeps
// busy (or one that cannot start a thread) does not hold it up. The
// connection has not said Hello to the bus. NULL with `error` on failure;
// a deadline that passes is G_IO_ERROR_TIMED_OUT.
ConnectionPtr connect_authenticated(const char *address, const MonotonicDeadline &deadline,
                                    ErrorPtr &error) noexcept;

// GLib's reason for its own time-outs, "Timeout was reached".
GError *timed_out_error() noexcept;

} // namespace mirvo::query
