// SPDX-License-Identifier: MIT
#include "gst/frame_buffer.h"

#include <cstring>

namespace mirvo::gst {

namespace {

// Runs when the wrapping memory is freed, with the frame that was passed as user data, so the
// payload stays valid until then.
void free_frame(gpointer frame)
{
	mirvo_frame_free(static_cast<mirvo_frame *>(frame));
}

} // namespace

GstBuffer *frame_buffer(mirvo_frame *frame)
{
	// Size and maximum size are both the whole payload; the read-only flag keeps downstream from
	// writing into the library's memory.
	gsize size = mirvo_frame_size(frame);
	return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, mirvo_frame_data(frame), size, 0,
	                                   size, frame, free_frame);
}

GstBuffer *gray8_buffer(mirvo_frame *frame, const GstVideoInfo &info, bool video_meta)
{
	guint stride = mirvo_frame_stride(frame);
	guint height = mirvo_frame_height(frame);
	// Widened before multiplying, so a large stride times height does not wrap in 32 bits and slip
	// past the size check.
	gsize used = gsize(stride) * height;
	if (stride == 0 || used > mirvo_frame_size(frame)) {
		mirvo_frame_free(frame);
		return nullptr;
	}
	// GStreamer rounds GRAY8 rows up to 4 bytes: a width of 642 gives 644 here, against 656 at a
	// 16-byte stride, so those rows are copied.
	gint default_stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
	if (!video_meta && gint(stride) != default_stride) {
		GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info),
		                                            nullptr);
		GstMapInfo map;
		if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
			if (buffer)
				gst_buffer_unref(buffer);
			mirvo_frame_free(frame);
			return nullptr;
		}
		const guint8 *rows = static_cast<const guint8 *>(mirvo_frame_data(frame));
		gsize row_bytes = GST_VIDEO_INFO_WIDTH(&info);
		// The destination is sized from `info` but the row count comes from the frame, so both
		// must agree; create() runs follow_frame_size() first.
		for (guint y = 0; y < height; ++y)
			std::memcpy(map.data + gsize(y) * default_stride, rows + gsize(y) * stride, row_bytes);
		gst_buffer_unmap(buffer, &map);
		mirvo_frame_free(frame);
		return buffer;
	}
	// Only `used` bytes are visible; whatever the payload holds after the last row stays hidden.
	GstBuffer *buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
	                                                mirvo_frame_data(frame),
	                                                mirvo_frame_size(frame), 0, used, frame,
	                                                free_frame);
	gsize offset[GST_VIDEO_MAX_PLANES] = {0};
	gint strides[GST_VIDEO_MAX_PLANES] = {gint(stride)};
	gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY8,
	                               GST_VIDEO_INFO_WIDTH(&info),
	                               GST_VIDEO_INFO_HEIGHT(&info), 1, offset, strides);
	return buffer;
}

} // namespace mirvo::gst
