// SPDX-License-Identifier: MIT
// Exported functions of the platform handle: each is one call of the
// handle, bounded by its time-out, through the queries' own steps.
#include "mirvo.h"

#include "src/query/max_framerate.h"
#include "src/query/platform.h"
#include "src/query/stream_list.h"

#include <new>

extern "C" {

mirvo_platform *mirvo_platform_new(int timeout_ms) noexcept
{
	// Nothing else is made until the first call: NULL only without memory.
	return new (std::nothrow) mirvo_platform(timeout_ms);
}

void mirvo_platform_free(mirvo_platform *platform) noexcept
{
	delete platform;
}

char **mirvo_platform_get_streams(mirvo_platform *platform) noexcept
{
	if (!platform)
		return nullptr;
	mirvo::query::Platform::Call call(platform->platform);
	return mirvo::query::read_streams(platform->platform);
}

mirvo_stream_info **mirvo_platform_get_stream_info(mirvo_platform *platform) noexcept
{
	if (!platform)
		return nullptr;
	mirvo::StrvPtr entries;
	{
		mirvo::query::Platform::Call call(platform->platform);
		entries.reset(mirvo::query::read_streams(platform->platform));
	}
	return mirvo::query::split_stream_entries(entries.get());
}

int32_t mirvo_platform_get_max_framerate(mirvo_platform *platform, uint32_t channel) noexcept
{
	if (!platform)
		return 0;
	mirvo::query::Platform::Call call(platform->platform);
	return mirvo::query::read_max_framerate(platform->platform, channel);
}

} // extern "C"
