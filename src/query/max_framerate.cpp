// SPDX-License-Identifier: MIT
#include "src/query/max_framerate.h"

#include "src/query/dbus_proxy.h"
#include "src/glib_ptr.h"
#include "peers/bus_services.h"
#include "src/log.h"

#include <syslog.h>

namespace mirvo::query {
namespace {

// The integer in a "(v)" reply; 0 for a reply of any other shape, which is
// checked first because g_variant_get would only complain about it.
int32_t framerate_of(GVariant *reply)
{
	if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
		return 0;
	GVariant *boxed = nullptr;
	g_variant_get(reply, "(v)", &boxed);
	VariantPtr value(boxed);
	if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32))
		return 0;
	gint32 framerate = 0;
	g_variant_get(value.get(), "i", &framerate);
	return framerate;
}

} // namespace

int32_t read_max_framerate(BusCall &bus, uint32_t channel) noexcept
{
	// Channel 0 and channels from 2^31 give paths that are not object paths
	// (bus_services.h); those fail as a proxy that cannot be created.
	struct Read {
		const char *name;
		const char *path;
		const char *interface;
		const char *property;
		const char *label;  // as the log names the service
	};
	char image_path[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE];
	char video_path[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE];
	const Read reads[] = {
		{bus::kImageControlName, mirvo_bus_image_control_path(image_path, channel),
		 bus::kImageControlInterface, bus::kImageControlProperty, "IMAGE_CONTROL"},
		{bus::kVideoControlName, mirvo_bus_video_control_path(video_path, channel),
		 bus::kVideoControlInterface, bus::kVideoControlProperty, "VIDEO_CONTROL"},
	};
	// The first read that answers gives the framerate; a failed read (whose
	// reason is of no use here) moves on to the fallback.
	for (const Read &read : reads) {
		ErrorPtr error;
		VariantPtr reply;
		if (!bus.call({read.name, read.path, bus::kPropertiesInterface, bus::kPropertiesGet},
		              g_variant_new("(ss)", read.interface, read.property), reply, error)) {
			log_line(LOG_ERR, "Failed to create %s dbus proxy: %s", read.label, error->message);
			return 0;
		}
		if (reply)
			return framerate_of(reply.get());
	}
	return 0;
}

int32_t get_max_framerate(uint32_t channel) noexcept
{
	QueryBus query_bus;
	return read_max_framerate(query_bus, channel);
}

} // namespace mirvo::query
