/* SPDX-License-Identifier: MIT */
#pragma once

// mirvodeviceprovider: the camera's streams from the platform's stream list
// as devices, each with its caps, creating a mirvosrc for the stream.

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_MIRVO_DEVICE_PROVIDER (gst_mirvo_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstMirvoDeviceProvider, gst_mirvo_device_provider, GST,
                     MIRVO_DEVICE_PROVIDER, GstDeviceProvider)

#define GST_TYPE_MIRVO_DEVICE (gst_mirvo_device_get_type())
G_DECLARE_FINAL_TYPE(GstMirvoDevice, gst_mirvo_device, GST, MIRVO_DEVICE, GstDevice)

GST_DEVICE_PROVIDER_REGISTER_DECLARE(mirvodeviceprovider);

G_END_DECLS
