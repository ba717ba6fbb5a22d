#pragma once

// The camera that the simulator emulates: its channels, the streams the
// stream cache lists and where their frames come from. Read from a key file:
//
//   [channel 1]
//   sensor-max-framerate=30000        # image control, thousandths of a frame/s
//   max-framerate=30000               # video control (optional)
//   resolutions=1920x1080,1280x720
//   optimal-resolutions=1920x1080
//
//   [stream mjpeg]
//   media-type=image/jpeg
//   properties=resolution=1280x720&fps=15
//   source=pattern                    # or jpeg-folder:PATH, y800-file:PATH
//
//   [fault restart]                   # faults on a timeline, see faults.h
//   hits=daemon
//   does=restart
//   start=30 frames
//   lasts=2s

#include "faults.h"

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::sim {

enum class FrameSourceKind { kPattern, kJpegFolder, kY800File };

struct StreamEntry {
	std::string name;
	std::string media_type;
	std::string properties;
	FrameSourceKind source = FrameSourceKind::kPattern;
	std::string source_path;
	uint32_t width = 640;   // from the properties' resolution, if any
	uint32_t height = 480;
	uint32_t fps = 15;      // from the properties' fps, if any
};

struct ChannelEntry {
	uint32_t number = 0;
	std::optional<int32_t> sensor_max_framerate;
	std::optional<int32_t> max_framerate;
	std::string resolutions;
	std::string optimal_resolutions;
};

struct Camera {
	std::vector<ChannelEntry> channels;
	std::vector<StreamEntry> streams;
	std::vector<FaultSpec> faults;
};

// The camera used when none is given.
extern const char kDefaultCamera[];

// Parses a camera description. False with a message naming the group and key
// at fault when it is not a valid one.
bool parse_camera(const char *text, const char *origin, Camera *camera, std::string *error);
bool load_camera_file(const char *path, Camera *camera, std::string *error);

// "WIDTHxHEIGHT" with both in 1..16384.
bool parse_resolution(const char *text, uint32_t *width, uint32_t *height);

} // namespace mirvo::sim
