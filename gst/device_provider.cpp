// SPDX-License-Identifier: MIT
#include "gst/device_provider.h"

#include "mirvo.h"
#include "gst/stream_caps.h"
#include "gst/stream_list.h"

// While started, the stream list is read again this often, and the devices
// follow it.
constexpr gint64 kWatchIntervalUs = G_USEC_PER_SEC;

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
	if (!list.read())
		return nullptr;
	for (const mirvo::gst::StreamEntry &entry : list.entries())
		if (GstDevice *device = device_for(list, entry))
			devices = g_list_append(devices, gst_object_ref_sink(device));
	return devices;
}

// Brings the provider's devices in line with the stream list: a device for
// each new entry, none for an entry gone. A list that cannot be read leaves
// them as they are.
void follow_list(GstMirvoDeviceProvider *self)
{
	GstDeviceProvider *provider = GST_DEVICE_PROVIDER(self);
	mirvo::gst::StreamList list;
	if (!list.read()) {
		// No list, or an empty one: the streams have gone, unless the
		// service does not answer at all.
		gchar **streams = dbus_cache_get_streams();
		if (!streams)
			return;
		g_strfreev(streams);
	}
	GList *now = nullptr;
	for (const mirvo::gst::StreamEntry &entry : list.entries())
		if (GstDevice *device = device_for(list, entry))
			now = g_list_append(now, gst_object_ref_sink(device));
	GList *before = self->shown;
	auto in = [](GList *devices, GstDevice *device) {
		for (GList *item = devices; item; item = item->next)
			if (g_strcmp0(GST_MIRVO_DEVICE(item->data)->entry, GST_MIRVO_DEVICE(device)->entry) == 0)
				return true;
		return false;
	};
	for (GList *item = before; item; item = item->next)
		if (!in(now, GST_DEVICE(item->data)))
			gst_device_provider_device_remove(provider, GST_DEVICE(item->data));
	for (GList *item = now; item; item = item->next)
		if (!in(before, GST_DEVICE(item->data)))
			gst_device_provider_device_add(provider, GST_DEVICE(item->data));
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
	provider_class->probe = provider_probe;
	provider_class->start = provider_start;
	provider_class->stop = provider_stop;
	G_OBJECT_CLASS(klass)->finalize = provider_finalize;
	gst_device_provider_class_set_static_metadata(provider_class, "Camera stream provider",
	                                              "Source/Video",
	                                              "The camera's streams from the platform's "
	                                              "stream list",
	                                              "libmirvo");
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
