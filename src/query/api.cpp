// SPDX-License-Identifier: MIT
// Exported functions of the platform queries: forwarders into mirvo::query.
// The internals build nothing that throws (their text and lists come from
// GLib) and are noexcept, so they are called directly.
#include "mirvo.h"

#include "src/query/max_framerate.h"
#include "src/query/resolutions.h"
#include "src/query/stream_list.h"

extern "C" {

char **dbus_cache_get_streams(void) noexcept
{
	return mirvo::query::cache_get_streams();
}

mirvo_stream_info **mirvo_stream_info_get(void) noexcept
{
	return mirvo::query::stream_info_get();
}

const char *mirvo_stream_info_type(const mirvo_stream_info *info) noexcept
{
	return info ? info->type : nullptr;
}

const char *mirvo_stream_info_props(const mirvo_stream_info *info) noexcept
{
	return info ? info->props : nullptr;
}

void mirvo_stream_info_free(mirvo_stream_info **list) noexcept
{
	mirvo::query::stream_info_free(list);
}

int32_t dbus_get_max_framerate(uint32_t channel) noexcept
{
	return mirvo::query::get_max_framerate(channel);
}

char *mirvo_get_resolutions_list(uint32_t channel) noexcept
{
	return mirvo::query::get_resolutions_list(channel);
}

char *mirvo_get_optimal_resolutions_list(uint32_t channel) noexcept
{
	return mirvo::query::get_optimal_resolutions_list(channel);
}

} // extern "C"
