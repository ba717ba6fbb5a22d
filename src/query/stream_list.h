/* SPDX-License-Identifier: MIT */
#pragma once

#include "mirvo.h"
#include "src/query/bus_call.h"

#include <type_traits>

// One entry of the stream list. A plain C record from the GLib allocator
// (g_new0/g_free) that owns both strings, so it must stay trivially
// destructible.
struct mirvo_stream_info {
	char *type;   // the text before the first space, never NULL
	char *props;  // the text after it, possibly empty; NULL without a space
};

static_assert(std::is_trivially_destructible_v<mirvo_stream_info>);

namespace mirvo::query {

// The stream cache's entries as a NULL-terminated array of strings (from the
// GLib allocator, released with g_strfreev), or NULL on failure (logged).
char **cache_get_streams() noexcept;

// The same through `bus`.
char **read_streams(BusCall &bus) noexcept;

// The entries split into records; NULL on failure or when there are none.
mirvo_stream_info **stream_info_get() noexcept;

// Splits each entry at its first space into a record, in the entries' order,
// as a NULL-terminated list for stream_info_free(). NULL when `entries` is
// NULL or holds none. The entries stay the caller's.
mirvo_stream_info **split_stream_entries(const char *const *entries) noexcept;

void stream_info_free(mirvo_stream_info **list) noexcept;

} // namespace mirvo::query
