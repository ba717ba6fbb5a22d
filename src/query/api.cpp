// Exported functions of the platform queries: forwarders into mirvo::query.
#include "mirvo.h"

#include "boundary.h"
#include "max_framerate.h"
#include "resolutions.h"
#include "stream_list.h"

using mirvo::guard;

extern "C" {

char **dbus_cache_get_streams(void) noexcept
{
	return guard<char **>("dbus_cache_get_streams", nullptr,
	                      [] { return mirvo::query::cache_get_streams(); });
}

mirvo_stream_info **mirvo_stream_info_get(void) noexcept
{
	return guard<mirvo_stream_info **>("mirvo_stream_info_get", nullptr,
	                                   [] { return mirvo::query::stream_info_get(); });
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
	return guard<int32_t>("dbus_get_max_framerate", 0,
	                      [&] { return mirvo::query::get_max_framerate(channel); });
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
