#include "device_provider.h"

#include "stream_caps.h"
#include "stream_list.h"

struct _GstMirvoDeviceProvider {
	GstDeviceProvider parent;
};

struct _GstMirvoDevice {
	GstDevice parent;
	gchar *stream_choice;  // the `stream` setting of the elements it creates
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
	G_OBJECT_CLASS(gst_mirvo_device_parent_class)->finalize(object);
}

} // namespace

static void gst_mirvo_device_provider_class_init(GstMirvoDeviceProviderClass *klass)
{
	GstDeviceProviderClass *provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
	provider_class->probe = provider_probe;
	gst_device_provider_class_set_static_metadata(provider_class, "Camera stream provider",
	                                              "Source/Video",
	                                              "The camera's streams from the platform's "
	                                              "stream list",
	                                              "libmirvo");
}

static void gst_mirvo_device_provider_init(GstMirvoDeviceProvider *)
{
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
