# SPDX-License-Identifier: MIT
# The names the library exports, by version node of src/mirvo.map. MIRVO_0 is
# the interface the library started with and stays as it is; each later node
# is an extension, listed on its own.
set(mirvo_version_nodes MIRVO_0 MIRVO_0.1 MIRVO_0.2 MIRVO_0.3)

set(mirvo_names_MIRVO_0
  dbus_cache_get_streams
  dbus_get_max_framerate
  mirvo_burst_free
  mirvo_close_native
  mirvo_close_stream
  mirvo_connect
  mirvo_frame_data
  mirvo_frame_free
  mirvo_frame_height
  mirvo_frame_size
  mirvo_frame_stride
  mirvo_frame_timestamp
  mirvo_frame_width
  mirvo_get_burst
  mirvo_get_frame
  mirvo_get_image_native
  mirvo_get_open_stream
  mirvo_get_optimal_resolutions_list
  mirvo_get_resolutions_list
  mirvo_get_stream_fd
  mirvo_open_native
  mirvo_open_native_channel
  mirvo_open_stream
  mirvo_start_native
  mirvo_stream_info_free
  mirvo_stream_info_get
  mirvo_stream_info_props
  mirvo_stream_info_type
  read_data_aligned
  read_frame
  safe_read
  safe_recv
  safe_send
)

# Bounded waits.
set(mirvo_names_MIRVO_0.1
  mirvo_get_frame_timeout
  mirvo_open_stream_timeout
  mirvo_stream_failed
)

# Cancellable waits and why an open failed; the version at run time.
set(mirvo_names_MIRVO_0.2
  mirvo_get_frame_full
  mirvo_open_error_text
  mirvo_open_stream_full
  mirvo_version
  mirvo_version_string
)

# The platform handle: bounded queries on a kept connection.
set(mirvo_names_MIRVO_0.3
  mirvo_platform_free
  mirvo_platform_get_max_framerate
  mirvo_platform_get_stream_info
  mirvo_platform_get_streams
  mirvo_platform_new
  mirvo_platform_open_native
)
