// SPDX-License-Identifier: MIT
#include "gst/device_provider.h"

#include "mirvo.h"
#include "gst/stream_caps.h"
#include "gst/stream_list.h"
#include "peers/bus_services.h"

#include <gio/gio.h>

GST_DEBUG_CATEGORY_STATIC(mirvo_provider_debug);
#define GST_CAT_DEFAULT mirvo_provider_debug

// While started, the stream list is read again this often, and the devices
// follow it.
constexpr gint64 kWatchIntervalUs = G_USEC_PER_SEC;
// The longest wait for the stream cache's answer, so that a service that
// has hung holds the watcher (and stop()) up no longer.
constexpr int kListTimeoutMs = 2000;

struct _GstMirvoDeviceProvider {
	GstDeviceProvider parent;
	// The thread that watches the stream list between start() and stop(),
	// which ends it by setting `stopping` under `lock`.
	GThread *watcher;
	GMutex lock;
	GCond wake;
	gboolean stopping;
	// The devices added (references), used by start() and then the
	// watcher only: GStreamer's own list is not to be read while it starts
	// or stops the provider.
	GList *shown;
	// The platform's services from start() to stop(), on which the list is
	// read; used by start() and then the watcher only.
	mirvo_platform *platform;
	// Set while the stream cache gives no list, from the read that found it
	// so (the library logged why) until it gives one again; meanwhile the
	// watcher asks the cache itself, on `bus`, which logs nothing. Both used
	// by start() and then the watcher only.
	gboolean away;
	GDBusConnection *bus;
};

struct _GstMirvoDevice {
	GstDevice parent;
	gchar *stream_choice;  // the `stream` setting of the elements it creates
	gchar *entry;          // its entry of the list: position, media type, properties
};

G_DEFINE_TYPE(GstMirvoDeviceProvider, gst_mirvo_device_provider, GST_TYPE_DEVICE_PROVIDER)
G_DEFINE_TYPE(GstMirvoDevice, gst_mirvo_device, GST_TYPE_DEVICE)
GST_DEVICE_PROVIDER_REGISTER_DEFINE(mirvodeviceprovider, "mirvodeviceprovider", GST_RANK_PRIMARY,
                                    GST_TYPE_MIRVO_DEVICE_PROVIDER)

namespace {

GstDevice *device_for(const mirvo::gst::StreamList &list, const mirvo::gst::StreamEntry &entry)
{
	GstCaps *caps = mirvo::gst::caps_for_stream(entry.media_type.c_str(), entry.props.c_str());
	if (!caps)
		return nullptr;
	std::string choice = list.choice_for(entry);
	gchar *name = entry.props.empty()
	                  ? g_strdup_printf("Camera stream %u (%s)", entry.index,
	                                    entry.media_type.c_str())
	                  : g_strdup_printf("Camera stream %u (%s %s)", entry.index,
	                                    entry.media_type.c_str(), entry.props.c_str());
	GstStructure *properties = gst_structure_new(
		"mirvo-proplist", "mirvo.stream", G_TYPE_STRING, choice.c_str(), "mirvo.index", G_TYPE_UINT,
		entry.index, "mirvo.media-type", G_TYPE_STRING, entry.media_type.c_str(),
		"mirvo.properties", G_TYPE_STRING, entry.props.c_str(), nullptr);
	auto *device = static_cast<GstMirvoDevice *>(
		g_object_new(GST_TYPE_MIRVO_DEVICE, "display-name", name, "caps", caps, "device-class",
		             "Video/Source", "properties", properties, nullptr));
	device->stream_choice = g_strdup(choice.c_str());
	device->entry = g_strdup_printf("%u %s %s", entry.index, entry.media_type.c_str(),
	                                entry.props.c_str());
	g_free(name);
	gst_caps_unref(caps);
	gst_structure_free(properties);
	return GST_DEVICE(device);
}

GList *provider_probe(GstDeviceProvider *)
{
	mirvo::gst::StreamList list;
	GList *devices = nullptr;
	mirvo_platform *platform = mirvo_platform_new(kListTimeoutMs);
	bool listed = list.read(platform);
	mirvo_platform_free(platform);
	if (!listed)
		return nullptr;
	for (const mirvo::gst::StreamEntry &entry : list.entries())
		if (GstDevice *device = device_for(list, entry))
			devices = g_list_append(devices, gst_object_ref_sink(device));
	return devices;
}

void close_probe(GstMirvoDeviceProvider *self)
{
	if (self->bus)
		g_dbus_connection_close_sync(self->bus, nullptr, nullptr);
	g_clear_object(&self->bus);
}

// Whether the stream cache gives a list again, asked on a connection of the
// provider's own that logs nothing (made while the list is away, and again
// after the bus closed it).
bool cache_answers(GstMirvoDeviceProvider *self)
{
	if (self->bus && g_dbus_connection_is_closed(self->bus))
		g_clear_object(&self->bus);
	GError *error = nullptr;
	if (!self->bus) {
		gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
		if (address)
			self->bus = g_dbus_connection_new_for_address_sync(
				address,
				GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
			                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
				nullptr, nullptr, &error);
		g_free(address);
		if (!self->bus) {
			GST_DEBUG_OBJECT(self, "no system bus: %s", error->message);
			g_error_free(error);
			return false;
		}
		// A bus that goes away must not end the application.
		g_dbus_connection_set_exit_on_close(self->bus, FALSE);
	}
	GVariant *reply = g_dbus_connection_call_sync(
		self->bus, mirvo::bus::kCacheName, mirvo::bus::kCachePath, mirvo::bus::kCacheInterface,
		mirvo::bus::kCacheGetStreams, nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
		kListTimeoutMs, nullptr, &error);
	if (!reply) {
		GST_LOG_OBJECT(self, "stream cache still away: %s", error->message);
		g_error_free(error);
		return false;
	}
	g_variant_unref(reply);
	return true;
}

// Brings the provider's devices in line with the stream list, read once: a
// device for each new entry, none for an entry gone. A list that cannot be
// read leaves them as they are; it is read again once the stream cache
// answers, so that a service that is down logs one failure, not one a tick.
void follow_list(GstMirvoDeviceProvider *self)
{
	GstDeviceProvider *provider = GST_DEVICE_PROVIDER(self);
	if (self->away && !cache_answers(self))
		return;
	mirvo::gst::StreamList list;
	if (!list.read(self->platform)) {
		if (!self->away)
			GST_WARNING_OBJECT(self, "the stream cache gives no list; waiting for it");
		self->away = TRUE;
		return;
	}
	if (self->away) {
		GST_INFO_OBJECT(self, "the stream cache gives a list again");
		close_probe(self);
	}
	self->away = FALSE;
	GList *before = self->shown;
	auto shown_as = [](GList *devices, GstDevice *device) -> GstDevice * {
		for (GList *item = devices; item; item = item->next)
			if (g_strcmp0(GST_MIRVO_DEVICE(item->data)->entry, GST_MIRVO_DEVICE(device)->entry) == 0)
				return GST_DEVICE(item->data);
		return nullptr;
	};
	// An entry still listed keeps the device added for it: GStreamer knows
	// that one, and is told of its removal later.
	GList *now = nullptr, *added = nullptr;
	for (const mirvo::gst::StreamEntry &entry : list.entries()) {
		GstDevice *device = device_for(list, entry);
		if (!device)
			continue;
		gst_object_ref_sink(device);
		if (GstDevice *shown = shown_as(before, device)) {
			gst_object_unref(device);
			device = GST_DEVICE(gst_object_ref(shown));
		} else {
			added = g_list_append(added, device);
		}
		now = g_list_append(now, device);
	}
	for (GList *item = before; item; item = item->next)
		if (!shown_as(now, GST_DEVICE(item->data)))
			gst_device_provider_device_remove(provider, GST_DEVICE(item->data));
	for (GList *item = added; item; item = item->next)
		gst_device_provider_device_add(provider, GST_DEVICE(item->data));
	g_list_free(added);
	g_list_free_full(before, gst_object_unref);
	self->shown = now;
}

gpointer watch_list(gpointer data)
{
	GstMirvoDeviceProvider *self = GST_MIRVO_DEVICE_PROVIDER(data);
	g_mutex_lock(&self->lock);
	while (!self->stopping) {
		gint64 until = g_get_monotonic_time() + kWatchIntervalUs;
		while (!self->stopping && g_cond_wait_until(&self->wake, &self->lock, until)) {
		}
		if (self->stopping)
			break;
		g_mutex_unlock(&self->lock);
		follow_list(self);
		g_mutex_lock(&self->lock);
	}
	g_mutex_unlock(&self->lock);
	return nullptr;
}

gboolean provider_start(GstDeviceProvider *provider)
{
	GstMirvoDeviceProvider *self = GST_MIRVO_DEVICE_PROVIDER(provider);
	self->platform = mirvo_platform_new(kListTimeoutMs);
	follow_list(self);
	self->stopping = FALSE;
	self->watcher = g_thread_new("mirvo-devices", watch_list, self);
	return TRUE;
}

void provider_stop(GstDeviceProvider *provider)
{
	GstMirvoDeviceProvider *self = GST_MIRVO_DEVICE_PROVIDER(provider);
	g_mutex_lock(&self->lock);
	self->stopping = TRUE;
	g_cond_signal(&self->wake);
	g_mutex_unlock(&self->lock);
	if (self->watcher)
		g_thread_join(self->watcher);
	self->watcher = nullptr;
	// GStreamer drops the devices it lists once this returns.
	g_list_free_full(self->shown, gst_object_unref);
	self->shown = nullptr;
	self->away = FALSE;
	close_probe(self);
	g_clear_pointer(&self->platform, mirvo_platform_free);
}

void provider_finalize(GObject *object)
{
	GstMirvoDeviceProvider *self = GST_MIRVO_DEVICE_PROVIDER(object);
	g_mutex_clear(&self->lock);
	g_cond_clear(&self->wake);
	G_OBJECT_CLASS(gst_mirvo_device_provider_parent_class)->finalize(object);
}

GstElement *device_create_element(GstDevice *device, const gchar *name)
{
	GstElement *element = gst_element_factory_make("mirvosrc", name);
	if (element)
		g_object_set(element, "stream", GST_MIRVO_DEVICE(device)->stream_choice, nullptr);
	return element;
}

gboolean device_reconfigure_element(GstDevice *device, GstElement *element)
{
	GstElementFactory *factory = gst_element_get_factory(element);
	if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "mirvosrc") != 0)
		return FALSE;
	g_object_set(element, "stream", GST_MIRVO_DEVICE(device)->stream_choice, nullptr);
	return TRUE;
}

void device_finalize(GObject *object)
{
	g_free(GST_MIRVO_DEVICE(object)->stream_choice);
	g_free(GST_MIRVO_DEVICE(object)->entry);
	G_OBJECT_CLASS(gst_mirvo_device_parent_class)->finalize(object);
}

} // namespace

static void gst_mirvo_device_provider_class_init(GstMirvoDeviceProviderClass *klass)
{
	GstDeviceProviderClass *provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
	GST_DEBUG_CATEGORY_INIT(mirvo_provider_debug, "mirvodeviceprovider", 0,
	                        "the camera's streams as devices");
	provider_class->probe = provider_probe;
	provider_class->start = provider_start;
	provider_class->stop = provider_stop;
	G_OBJECT_CLASS(klass)->finalize = provider_finalize;
	gst_device_provider_class_set_static_metadata(provider_class, "Camera stream provider",
	                                              "Source/Video",
	                                              "The camera's streams from the platform's "
	                                              "stream list",
	                                              MIRVO_GST_AUTHOR);
}

static void gst_mirvo_device_provider_init(GstMirvoDeviceProvider *self)
{
	g_mutex_init(&self->lock);
	g_cond_init(&self->wake);
}

static void gst_mirvo_device_class_init(GstMirvoDeviceClass *klass)
{
	GstDeviceClass *device_class = GST_DEVICE_CLASS(klass);
	device_class->create_element = device_create_element;
	device_class->reconfigure_element = device_reconfigure_element;
	G_OBJECT_CLASS(klass)->finalize = device_finalize;
}

static void gst_mirvo_device_init(GstMirvoDevice *)
{
}
