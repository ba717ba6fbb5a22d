// SPDX-License-Identifier: MIT
#include "src/query/stream_list.h"

#include "src/query/dbus_proxy.h"
#include "src/glib_ptr.h"
#include "peers/bus_services.h"
#include "src/log.h"

#include <syslog.h>

#include <cstring>

namespace mirvo::query {
namespace {

void log_call_error(const GError *error)
{
	if (g_dbus_error_is_remote_error(error)) {
		// The name says what went wrong; the service's message is its own.
		GCharPtr name(g_dbus_error_get_remote_error(error));
		log_line(LOG_ERR, "Caught remote error getting streams: %s",
		       name ? name.get() : error->message);
	} else {
		log_line(LOG_ERR, "Error getting streams: %s", error->message);
	}
}

// Member 0 of the reply if it is an array of strings; anything else from the
// service is no list (and must not reach g_variant_get, which would complain).
char **strings_of(GVariant *reply)
{
	if (!g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(reply) == 0)
		return nullptr;
	VariantPtr first(g_variant_get_child_value(reply, 0));
	if (!g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING_ARRAY))
		return nullptr;
	return g_variant_dup_strv(first.get(), nullptr);
}

mirvo_stream_info *split_entry(const char *entry)
{
	auto *info = g_new0(mirvo_stream_info, 1);
	// Only the first space separates; a tab is part of the media type.
	if (const char *space = std::strchr(entry, ' ')) {
		info->type = g_strndup(entry, space - entry);
		info->props = g_strdup(space + 1);
	} else {
		info->type = g_strdup(entry);
	}
	return info;
}

} // namespace

char **read_streams(BusCall &bus) noexcept
{
	ErrorPtr error;
	VariantPtr reply;
	if (!bus.call({bus::kCacheName, bus::kCachePath, bus::kCacheInterface, bus::kCacheGetStreams},
	              nullptr, reply, error)) {
		log_line(LOG_ERR, "Failed to create CACHE dbus proxy: %s", error->message);
		return nullptr;
	}
	if (!reply) {
		if (error)
			log_call_error(error.get());
		log_line(LOG_WARNING, "Failed to get streams");
		return nullptr;
	}
	return strings_of(reply.get());
}

char **cache_get_streams() noexcept
{
	QueryBus query_bus;
	return read_streams(query_bus);
}

mirvo_stream_info **stream_info_get() noexcept
{
	StrvPtr entries(cache_get_streams());
	return split_stream_entries(entries.get());
}

mirvo_stream_info **split_stream_entries(const char *const *entries) noexcept
{
	if (!entries || !entries[0])
		return nullptr;

	// g_strv_length() only reads the vector; it is declared without const.
	const guint count = g_strv_length(const_cast<gchar **>(entries));
	mirvo_stream_info **list = g_new0(mirvo_stream_info *, count + 1);
	for (guint i = 0; i < count; ++i)
		list[i] = split_entry(entries[i]);
	return list;
}

void stream_info_free(mirvo_stream_info **list) noexcept
{
	if (!list)
		return;
	for (mirvo_stream_info **info = list; *info; ++info) {
		g_free((*info)->type);
		g_free((*info)->props);
		g_free(*info);
	}
	g_free(list);
}

} // namespace mirvo::query
