/* SPDX-License-Identifier: MIT */
#pragma once

// The camera that the simulator emulates: its channels, the streams the
// stream cache lists and where their frames come from. Read from a key file
// of groups and keys, for example
//
//   [channel 1]
//   sensor-max-framerate=30000
//   resolutions=1920x1080,1280x720
//
//   [stream mjpeg]
//   media-type=image/jpeg
//   properties=resolution=1280x720&fps=15
//   source=pattern
//
//   [fault restart]
//   hits=daemon
//   does=restart
//   start=30 frames
//   lasts=2s
//
// The reader is strict: every group kind and every key it knows is listed in
// camera_group_kinds(), and anything else is refused with the file, the line
// and the nearest known name. A new kind of group is one more entry there.

#include "sim/simulator/faults.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::sim {

enum class FrameSourceKind { kPattern, kJpegFolder, kY800File };

struct StreamEntry {
	std::string name;
	std::string media_type;
	std::string properties;
	FrameSourceKind source = FrameSourceKind::kPattern;
	std::string source_path;  // absolute, or relative to the current folder
	uint32_t width = 640;     // from the properties' resolution, if any
	uint32_t height = 480;
	bool resolution_given = false;  // the properties name a resolution
	uint32_t fps = 15;              // from the properties' fps, if any
};

struct ChannelEntry {
	uint32_t number = 0;
	std::optional<int32_t> sensor_max_framerate;
	std::optional<int32_t> max_framerate;
	std::string resolutions;
	std::string optimal_resolutions;
};

// One key=value line as read.
struct CameraLine {
	std::string key;
	std::string value;
	int line = 0;
};

// One [group] as read, its keys in the order given.
struct CameraGroup {
	std::string header;  // between the brackets: "stream mjpeg"
	std::string name;    // what follows the kind's word: "mjpeg"
	int line = 0;
	std::vector<CameraLine> lines;

	const std::string *value(const std::string &key) const;
	std::map<std::string, std::string> values() const;
};

struct Camera {
	std::string origin;  // the file's name as given, or "built-in camera"
	std::vector<ChannelEntry> channels;
	std::vector<StreamEntry> streams;
	std::vector<FaultEntry> faults;
	std::vector<CameraGroup> groups;  // everything as read, for --print-camera
};

// What the reader was given: for messages and for relative paths.
struct CameraOrigin {
	std::string name;    // the file's name as given, or "built-in camera"
	std::string folder;  // relative paths are taken from here; empty: none
};

// Why a group was refused: the key at fault (empty: the group itself).
struct CameraError {
	std::string key;
	std::string why;
};

// One key of a group kind, for the help, --print-camera and the hints.
struct CameraKey {
	const char *key;
	const char *value;    // the form of its value, for the help: "WxH,..."
	const char *meaning;  // a sentence or two: the comment above the key
};

struct CameraGroupKind {
	const char *word;   // "channel": groups are [channel ...]
	const char *name;   // what follows the word, for the help: "N"
	const char *meaning;
	std::vector<CameraKey> keys;
	// Adds the group, whose keys are all known ones, to the camera. False
	// with the key at fault when a value is not a valid one.
	bool (*build)(const CameraGroup &group, const CameraOrigin &origin, Camera *camera,
	              CameraError *error);
};

const std::vector<CameraGroupKind> &camera_group_kinds();

// The camera used when none is given.
extern const char kDefaultCamera[];

// Parses a camera description. False with a message naming the file, line,
// group and key at fault when it is not a valid one.
bool parse_camera(const std::string &text, const CameraOrigin &origin, Camera *camera,
                  std::string *error);
bool load_camera_file(const char *path, Camera *camera, std::string *error);

// The camera as read, each group and key with its comment: itself a camera
// file describing the same camera.
std::string print_camera(const Camera &camera);

// The camera file's groups and keys, for --help.
std::string camera_file_help();

// Text in lines of at most `width` columns, each starting with `lead`, for
// comments and help.
std::string wrap_text(const std::string &text, const std::string &lead, std::size_t width = 76);

// Reads a file the camera file names, or the camera file itself: a regular
// file only (opened without blocking, so a FIFO cannot hold the simulator),
// of at most `limit` bytes. False with the reason otherwise.
bool read_regular_file(const std::string &path, std::size_t limit, std::string *bytes,
                       std::string *why);

// Text for a message: control characters, and bytes that are not UTF-8, as
// \xNN escapes.
std::string escaped(const std::string &text);

// The largest camera file, JPEG picture and Y800 file the simulator reads.
constexpr std::size_t kCameraFileLimit = 1 << 20;
constexpr std::size_t kJpegFileLimit = 64 << 20;
constexpr std::size_t kY800FileLimit = 512 << 20;

// "WIDTHxHEIGHT" with both in 1..16384.
bool parse_resolution(const char *text, uint32_t *width, uint32_t *height);

// The value of the first `key` item of a property string that has one, as a
// string of its own (a view of it would run on into the next item).
std::optional<std::string> property(std::string_view props, const char *key);

} // namespace mirvo::sim
