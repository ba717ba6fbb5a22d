/* SPDX-License-Identifier: MIT */
/*
 * The guide's appsink example as a program: takes COUNT GRAY8 frames of
 * WIDTHxHEIGHT from mirvosrc through appsink and writes each frame's rows to
 * FILE, packed, whatever the stride in the buffer.
 *
 *   gray8_reader WIDTH HEIGHT COUNT FILE
 */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: gray8_reader WIDTH HEIGHT COUNT FILE\n");
		return 2;
	}
	FILE *out = fopen(argv[4], "wb");
	if (!out) {
		perror(argv[4]);
		return 2;
	}
	gst_init(NULL, NULL);
	int count = atoi(argv[3]);
	gchar *description = g_strdup_printf(
		"mirvosrc ! video/x-raw,format=GRAY8,width=%s,height=%s ! appsink name=frames", argv[1],
		argv[2]);
	GError *error = NULL;
	GstElement *pipeline = gst_parse_launch(description, &error);
	g_free(description);
	if (!pipeline) {
		fprintf(stderr, "gray8_reader: %s\n", error->message);
		g_error_free(error);
		return 1;
	}
	GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
	gst_element_set_state(pipeline, GST_STATE_PLAYING);

	int status = 0;
	for (int n = 0; n < count; ++n) {
		GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
		if (!sample) {
			fprintf(stderr, "gray8_reader: the stream ended after %d frames\n", n);
			status = 1;
			break;
		}
		GstVideoInfo info;
		GstVideoFrame frame;
		/* Maps the buffer with the stride its GstVideoMeta gives. */
		if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
		    gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
			const guint8 *rows = GST_VIDEO_FRAME_PLANE_DATA(&frame, 0);
			int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
			for (int y = 0; y < GST_VIDEO_FRAME_HEIGHT(&frame); ++y)
				fwrite(rows + (gsize)y * stride, 1, GST_VIDEO_FRAME_WIDTH(&frame), out);
			fprintf(stderr, "frame %d: %dx%d, stride %d\n", n, GST_VIDEO_FRAME_WIDTH(&frame),
			        GST_VIDEO_FRAME_HEIGHT(&frame), stride);
			gst_video_frame_unmap(&frame);
		} else {
			status = 1;
		}
		gst_sample_unref(sample);
	}

	gst_element_set_state(pipeline, GST_STATE_NULL);
	gst_object_unref(sink);
	gst_object_unref(pipeline);
	if (fclose(out) != 0)
		status = 1;
	return status;
}
