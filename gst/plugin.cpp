// SPDX-License-Identifier: MIT
// libgstmirvo.so: the camera's streams for GStreamer pipelines.
#include "gst/device_provider.h"
#include "gst/mirvo_src.h"

#include <gst/gst.h>

// The source package, as GStreamer's tools show it beside the binary one.
#ifndef PACKAGE
#define PACKAGE "libmirvo"
#endif

namespace {

gboolean plugin_init(GstPlugin *plugin)
{
	gboolean registered = GST_ELEMENT_REGISTER(mirvosrc, plugin);
	// The provider's registration stands before `&& registered`, so it runs even when the element
	// failed to register; the result is still false unless both succeeded.
	registered = GST_DEVICE_PROVIDER_REGISTER(mirvodeviceprovider, plugin) && registered;
	return registered;
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mirvo,
                  "The camera's streams through libmirvo", plugin_init, MIRVO_VERSION, "MIT/X11",
                  MIRVO_GST_PACKAGE, MIRVO_ORIGIN)
