// SPDX-License-Identifier: MIT
#include "src/query/max_framerate.h"

#include "peers/bus_services.h"
#include "src/glib_ptr.h"
#include "src/log.h"
#include "src/query/dbus_proxy.h"

#include <syslog.h>

namespace mirvo::query {
namespace {

// Properties.Get of `property`; an empty result when there is no reply. The
// reason of a failed read is of no use here, so none is collected.
VariantPtr read_property(GDBusProxy *proxy, const char *interface, const char *property)
{
	return VariantPtr(g_dbus_proxy_call_sync(proxy, bus::kPropertiesGet,
	                                         g_variant_new("(ss)", interface, property),
	                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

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

int32_t get_max_framerate(uint32_t channel) noexcept
{
	// Image control numbers its objects from 0, video control from 1. Both
	// numbers are formatted signed, so channel 0 and channels from 2^31 give
	// paths that are not object paths; those fail as a proxy that cannot be
	// created.
	QueryBus query_bus;
	ErrorPtr error;
	GCharPtr image_path(
		g_strdup_printf(bus::kImageControlPathFormat, static_cast<int>(channel - 1)));
	ProxyPtr image =
		query_bus.proxy(bus::kImageControlName, image_path.get(), bus::kPropertiesInterface, error);
	if (!image) {
		log_line(LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: %s", error->message);
		return 0;
	}
	VariantPtr reply = read_property(image.get(), bus::kImageControlInterface, bus::kImageControlProperty);
	image.reset();
	if (reply)
		return framerate_of(reply.get());

	GCharPtr video_path(g_strdup_printf(bus::kVideoControlPathFormat, static_cast<int>(channel)));
	ProxyPtr video =
		query_bus.proxy(bus::kVideoControlName, video_path.get(), bus::kPropertiesInterface, error);
	if (!video) {
		log_line(LOG_ERR, "Failed to create VIDEO_CONTROL dbus proxy: %s", error->message);
		return 0;
	}
	reply = read_property(video.get(), bus::kVideoControlInterface, bus::kVideoControlProperty);
	video.reset();
	return reply ? framerate_of(reply.get()) : 0;
}

} // namespace mirvo::query
