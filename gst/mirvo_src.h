/* SPDX-License-Identifier: MIT */
#pragma once

// mirvosrc: a live source of the camera's frames from the streaming daemon,
// through libmirvo. The negotiated caps decide the stream it opens (media
// type, resolution, fps; sdk_format=Y800 for GRAY8); each buffer wraps one
// frame's payload without copying it.

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_MIRVO_SRC (gst_mirvo_src_get_type())
G_DECLARE_FINAL_TYPE(GstMirvoSrc, gst_mirvo_src, GST, MIRVO_SRC, GstPushSrc)

GST_ELEMENT_REGISTER_DECLARE(mirvosrc);

G_END_DECLS
