/* SPDX-License-Identifier: MIT */
#pragma once

// Buffers of the camera's frames. Each wraps the frame's payload where the
// library received it, without copying, and releases the frame with the
// buffer's last reference.

#include "mirvo.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace mirvo::gst {

// The buffer of a compressed frame (JPEG, H.264): its whole payload. Takes
// `frame`.
GstBuffer *frame_buffer(mirvo_frame *frame);

// The buffer of a GRAY8 frame of the size in `info`: its rows where the
// library put them, at a 16-byte stride that a GstVideoMeta describes, or,
// for a downstream that reads no video meta (`video_meta` false), copied to
// GStreamer's default stride when that differs. Takes `frame`; NULL for a
// frame without whole rows.
GstBuffer *gray8_buffer(mirvo_frame *frame, const GstVideoInfo &info, bool video_meta);

} // namespace mirvo::gst
