// SPDX-License-Identifier: MIT
#include "sim/simulator/camera.h"

#include "peers/daemon_properties.h"
#include "sim/simulator/parse.h"
#include "sim/simulator/text.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <set>

namespace mirvo::sim {
namespace {

// Lets a unique_ptr own the array from g_strsplit(), so that each early return frees it:
// g_strfreev() releases the strings as well as the array that holds them.
struct StrvFree {
	void operator()(gchar **v) const noexcept { g_strfreev(v); }
};

// Fills in the error and gives false, so that a builder can refuse in one return statement. An
// empty key blames the group as a whole, and take_group() then reports the line of its header; a
// named key is looked up there for its own line.
bool refuse(CameraError *error, std::string key, std::string why)
{
	error->key = std::move(key);
	error->why = std::move(why);
	return false;
}

// Reads an optional 32-bit framerate key.
bool read_framerate(const CameraGroup &group, const char *key, std::optional<int32_t> *value,
                    CameraError *error)
{
	const std::string *text = group.value(key);
	// An omitted key is no error: the value stays unset, which is how the camera describes a
	// framerate read that fails.
	if (!text)
		return true;
	uint64_t parsed;
	// The limit of INT32_MAX is what makes the narrowing cast below lossless. The text counts
	// thousandths, so 30000 stands for 30 frames per second.
	if (!parse_count(text->c_str(), INT32_MAX, &parsed))
		return refuse(error, key, "not a framerate in thousandths of a frame per second");
	*value = static_cast<int32_t>(parsed);
	return true;
}

// Builds a ChannelEntry and adds it to the camera only once every key has passed, so a refused
// group leaves no half-filled channel in the list. The number comes from the group's name and must
// fit 32 bits; 0 is refused because the driver node is numbered N-1.
bool build_channel(const CameraGroup &group, const CameraOrigin &, Camera *camera,
                   CameraError *error)
{
	ChannelEntry channel;
	uint64_t number;
	if (!parse_count(group.name.c_str(), UINT32_MAX, &number) || number == 0)
		return refuse(error, "", "channels are numbered from 1");
	channel.number = static_cast<uint32_t>(number);
	// [channel 01] is [channel 1]: described once, by the number.
	for (const ChannelEntry &other : camera->channels) {
		if (other.number != channel.number)
			continue;
		const CameraGroup *first = nullptr;
		uint64_t earlier;
		for (const CameraGroup &described : camera->groups)
			if (!first && described.header.rfind("channel ", 0) == 0 &&
			    parse_count(described.name, UINT32_MAX, &earlier) && earlier == number)
				first = &described;
		return refuse(error, "", first ? "described twice (first on line " +
		                                     std::to_string(first->line) + " as [" +
		                                     first->header + "])"
		                               : "described twice");
	}
	if (!read_framerate(group, "sensor-max-framerate", &channel.sensor_max_framerate, error) ||
	    !read_framerate(group, "max-framerate", &channel.max_framerate, error))
		return false;
	// Each item is checked, but the text is kept as it was written, spaces included, since the
	// list is handed out as one string. An omitted key leaves the target alone. A key with an
	// empty value splits into no items, passes, and is stored as an empty list, which is not the
	// same as an omitted one.
	for (auto [key, target] : {std::pair{"resolutions", &channel.resolutions},
	                           std::pair{"optimal-resolutions", &channel.optimal_resolutions}}) {
		const std::string *text = group.value(key);
		if (!text)
			continue;
		std::unique_ptr<gchar *, StrvFree> items(g_strsplit(text->c_str(), ",", -1));
		for (gchar **item = items.get(); *item; ++item) {
			uint32_t width, height;
			// g_strstrip() trims inside the item's own buffer, so the message quotes the item
			// without the spaces around it.
			if (!parse_resolution(g_strstrip(*item), &width, &height))
				return refuse(error, key, std::string("not a resolution: \"") + *item + "\"");
		}
		*target = *text;
	}
	camera->channels.push_back(std::move(channel));
	return true;
}

// Makes a source path relative to the camera file's folder rather than to the working directory.
// With the folder /srv/cams, "pics" becomes /srv/cams/pics. An absolute path is kept, and so is
// every path when the text has no folder.
std::string resolve_path(const std::string &path, const CameraOrigin &origin)
{
	if (g_path_is_absolute(path.c_str()) || origin.folder.empty())
		return path;
	gchar *joined = g_build_filename(origin.folder.c_str(), path.c_str(), nullptr);
	// GLib allocated the joined path, so it is copied into a string before g_free() gives it back.
	std::string resolved = joined;
	g_free(joined);
	return resolved;
}

// Builds a StreamEntry from the group's keys, in an order that matters: the media type first, then
// the properties, then the source, because the later checks compare against the media type. The
// entry joins the camera's list only at the end, after every check has passed.
bool build_stream(const CameraGroup &group, const CameraOrigin &origin, Camera *camera,
                  CameraError *error)
{
	StreamEntry stream;
	stream.name = group.name;
	// Faults name a stream by one word, in the camera file and on the
	// control socket alike: a name of more would be one no fault can hit.
	if (stream.name.find_first_of(" \t\r") != std::string::npos)
		return refuse(error, "", "a stream's name is one word, which faults name it by: no "
		                         "spaces or tabs");
	const std::string *media_type = group.value("media-type");
	if (!media_type || (*media_type != "image/jpeg" && *media_type != "video/x-h264" &&
	                    *media_type != "video/x-raw-yuv"))
		return refuse(error, "media-type", "must be image/jpeg, video/x-h264 or video/x-raw-yuv");
	stream.media_type = *media_type;
	if (const std::string *properties = group.value("properties"))
		stream.properties = *properties;

	if (std::optional<std::string> resolution =
	        property(stream.properties, daemon::kResolutionKey)) {
		if (!parse_resolution(resolution->c_str(), &stream.width, &stream.height))
			return refuse(error, "properties", "resolution is not WIDTHxHEIGHT");
		// Records that the size was written down, as the width and height alone can't tell a
		// stated 640x480 from the default; a jpeg-folder without a resolution takes the size of
		// its pictures.
		stream.resolution_given = true;
	}
	if (std::optional<std::string> fps = property(stream.properties, daemon::kFpsKey)) {
		// Zero passes parse_count(), whose limit is only an upper one, so it needs its own test.
		// Without the key, the entry's default rate stands.
		uint64_t value;
		if (!parse_count(fps->c_str(), 1000, &value) || value == 0)
			return refuse(error, "properties", "fps is not a number from 1 to 1000");
		stream.fps = static_cast<uint32_t>(value);
	}
	// The daemon makes no other raw format, so a stream listed with another
	// would be one that no open could get.
	if (std::optional<std::string> format = property(stream.properties, daemon::kSdkFormatKey)) {
		// The media type is tested before the format's value, so sdk_format on a JPEG stream is
		// refused for being there at all, even when it says Y800.
		if (stream.media_type != "video/x-raw-yuv")
			return refuse(error, "properties", "sdk_format is for video/x-raw-yuv streams only");
		if (*format != daemon::kY800Format)
			return refuse(error, "properties",
			              "sdk_format=" + *format + ": the simulator makes Y800 frames only");
	}

	std::string source = group.value("source") ? *group.value("source") : "pattern";
	if (source == "pattern") {
		stream.source = FrameSourceKind::kPattern;
	} else if (source.rfind("jpeg-folder:", 0) == 0 && source.size() > 12) {
		stream.source = FrameSourceKind::kJpegFolder;
		// 12 is the length of "jpeg-folder:", so what follows is the path. The branch asks for
		// more than 12 characters, so the bare prefix without a path ends in the last branch, with
		// the message that lists the accepted forms.
		stream.source_path = resolve_path(source.substr(12), origin);
		if (!g_file_test(stream.source_path.c_str(), G_FILE_TEST_IS_DIR))
			return refuse(error, "source", "no folder " + stream.source_path);
	} else if (source.rfind("y800-file:", 0) == 0 && source.size() > 10) {
		stream.source = FrameSourceKind::kY800File;
		// The same for "y800-file:", whose length is 10. The prefix lengths in the condition and
		// here must change together.
		stream.source_path = resolve_path(source.substr(10), origin);
		// Tested while the camera is read, so that a wrong path is reported with its line in the
		// camera file. The further tests only choose the wording: a folder, something else that
		// exists, or nothing there.
		if (!g_file_test(stream.source_path.c_str(), G_FILE_TEST_IS_REGULAR))
			return refuse(error, "source",
			              (g_file_test(stream.source_path.c_str(), G_FILE_TEST_IS_DIR)
			                   ? std::string("a folder, not a file: ")
			               : g_file_test(stream.source_path.c_str(), G_FILE_TEST_EXISTS)
			                   ? std::string("not a regular file: ")
			                   : std::string("no file ")) +
			                  stream.source_path);
	} else {
		return refuse(error, "source", "must be pattern, jpeg-folder:PATH or y800-file:PATH");
	}
	// Files are in one fixed codec, so their source must agree with the media type. A pattern is
	// made in whichever codec is asked for and needs no such check.
	if (stream.source == FrameSourceKind::kJpegFolder && stream.media_type != "image/jpeg")
		return refuse(error, "source", "a folder of JPEG files needs media-type image/jpeg");
	if (stream.source == FrameSourceKind::kY800File && stream.media_type != "video/x-raw-yuv")
		return refuse(error, "source", "a Y800 file needs media-type video/x-raw-yuv");
	camera->streams.push_back(std::move(stream));
	return true;
}

// Leaves the parsing to parse_fault_group() and only turns its single message into a key and a
// reason. Whether the stream or channel it hits exists can't be known yet; check_fault_targets()
// looks at that after the last group.
bool build_fault(const CameraGroup &group, const CameraOrigin &, Camera *camera, CameraError *error)
{
	FaultEntry fault;
	std::string why;
	if (!parse_fault_group(group.name, group.values(), &fault, &why)) {
		// "KEY: why" names the key at fault, whose line the message gives.
		std::size_t colon = why.find(": ");
		// The text before the colon must equal a whole key. "hits: no such thing" gives the key
		// "hits" and the reason "no such thing", so take_group() can point at that line. A message
		// with no colon, or with other words before it, is passed on whole and blames the group.
		for (std::size_t i = 0; colon != std::string::npos && i < kFaultKeyCount; ++i)
			if (why.compare(0, colon, kFaultKeys[i].key) == 0)
				return refuse(error, kFaultKeys[i].key, why.substr(colon + 2));
		return refuse(error, "", why);
	}
	camera->faults.push_back(std::move(fault));
	return true;
}

// Turns the fault parser's own key table into the form the other groups use, so that the check for
// unknown keys, the help and the printed comments follow that table without a second list to
// maintain.
std::vector<CameraKey> fault_keys()
{
	std::vector<CameraKey> keys;
	for (std::size_t i = 0; i < kFaultKeyCount; ++i)
		keys.push_back({kFaultKeys[i].key, kFaultKeys[i].value, kFaultKeys[i].meaning});
	return keys;
}

// A fault names streams and channels by their groups, which may come after
// it. False with the message for the first fault that names none.
bool check_fault_targets(const CameraOrigin &origin, const Camera &camera, std::string *error)
{
	for (const FaultEntry &fault : camera.faults) {
		// Starts as true so that a fault whose target is neither a stream nor a channel passes
		// without a search.
		bool found = true;
		if (fault.target == FaultTarget::kStream) {
			found = false;
			for (const StreamEntry &stream : camera.streams)
				found = found || stream.name == fault.stream;
		} else if (fault.target == FaultTarget::kChannel) {
			found = false;
			for (const ChannelEntry &channel : camera.channels)
				found = found || channel.number == fault.channel;
		}
		if (found)
			continue;
		// The fault entry holds no line number, so the line of its "hits" key is found again
		// through the group with the same header.
		int line = 0;
		for (const CameraGroup &group : camera.groups)
			if (group.header == "fault " + fault.name)
				for (const CameraLine &entry : group.lines)
					if (entry.key == "hits")
						line = entry.line;
		*error = origin.name + ":" + std::to_string(line) + ": [fault " + fault.name + "] hits: " +
		         (fault.target == FaultTarget::kStream
		              ? "no [stream " + fault.stream + "] group"
		              : "no [channel " + std::to_string(fault.channel) + "] group");
		return false;
	}
	return true;
}

std::string listed(const std::vector<std::string> &names)
{
	std::string all;
	for (const std::string &name : names)
		all += (all.empty() ? "" : ", ") + name;
	return all;
}

// The result points into the static table of kinds, so it stays valid for as long as the program
// runs. It is nullptr for a word that names no kind, which callers must test.
const CameraGroupKind *kind_of(const std::string &word)
{
	for (const CameraGroupKind &kind : camera_group_kinds())
		if (word == kind.word)
			return &kind;
	return nullptr;
}

std::string word_of(const std::string &header)
{
	// Without a space, find() gives npos and substr() then takes the whole header: "[channel]"
	// still gives "channel", so the message can say that a name is missing instead of calling the
	// group unknown.
	return header.substr(0, header.find(' '));
}

std::string at_line(const CameraOrigin &origin, int line)
{
	return origin.name + ":" + std::to_string(line) + ": ";
}

// Checks a group's kind and keys and builds it.
bool take_group(const CameraGroup &group, const CameraOrigin &origin, Camera *camera,
                std::string *error)
{
	const std::string where = "[" + group.header + "]";
	const std::string word = word_of(group.header);
	const CameraGroupKind *kind = kind_of(word);
	// Offers the nearest known word when there is one, keeping the name that was written: [chanel
	// 1] can be answered with [channel 1]. Otherwise it lists every kind of group.
	if (!kind) {
		std::vector<std::string> words, groups;
		for (const CameraGroupKind &k : camera_group_kinds()) {
			words.emplace_back(k.word);
			groups.push_back(std::string("[") + k.word + " " + k.name + "]");
		}
		std::optional<std::string> near = nearest_name(word, words);
		*error = at_line(origin, group.line) + where + ": unknown group (" +
		         (near ? "did you mean [" + *near + " " + group.name + "]?"
		               : "groups are " + listed(groups)) +
		         ")";
		return false;
	}
	if (group.name.empty()) {
		*error = at_line(origin, group.line) + where + ": needs a name: [" + kind->word + " " +
		         kind->name + "]";
		return false;
	}
	// Names and values reach the bus and the log as text: bytes that are not
	// UTF-8 would be served broken.
	if (!g_utf8_validate(group.name.data(), static_cast<gssize>(group.name.size()), nullptr)) {
		*error = at_line(origin, group.line) + where + ": the name is not UTF-8 text";
		return false;
	}
	std::vector<std::string> keys;
	for (const CameraKey &key : kind->keys)
		keys.emplace_back(key.key);
	// All lines are checked before the builder runs, so a builder can rely on known keys, UTF-8
	// values and no key given twice.
	for (std::size_t i = 0; i < group.lines.size(); ++i) {
		const CameraLine &line = group.lines[i];
		if (std::find(keys.begin(), keys.end(), line.key) == keys.end()) {
			std::optional<std::string> near = nearest_name(line.key, keys);
			*error = at_line(origin, line.line) + where + " " + line.key + ": unknown key (" +
			         (near ? "did you mean " + *near + "?" : "keys are " + listed(keys)) + ")";
			return false;
		}
		if (!g_utf8_validate(line.value.data(), static_cast<gssize>(line.value.size()), nullptr)) {
			*error = at_line(origin, line.line) + where + " " + line.key + ": not UTF-8 text: " +
			         line.value;
			return false;
		}
		// Looks only at the lines before this one, so the error is reported at the repetition and
		// names the first use. Without this check the second value would be dropped silently, as
		// value() and values() both keep the first.
		for (std::size_t j = 0; j < i; ++j)
			if (group.lines[j].key == line.key) {
				*error = at_line(origin, line.line) + where + " " + line.key +
				         ": given twice (first on line " + std::to_string(group.lines[j].line) + ")";
				return false;
			}
	}
	CameraError why;
	if (kind->build(group, origin, camera, &why))
		return true;
	// Falls back to the header's line when the builder blamed no key, or blamed one that isn't
	// there, such as a missing media-type.
	int line = group.line;
	for (const CameraLine &l : group.lines)
		if (l.key == why.key)
			line = l.line;
	*error = at_line(origin, line) + where + (why.key.empty() ? "" : " " + why.key) + ": " + why.why;
	return false;
}

} // namespace

// The pointer leads into this group's lines, so it holds only while they are unchanged. nullptr
// means the key was omitted; a key with nothing after the equals sign gives an empty string
// instead.
const std::string *CameraGroup::value(const std::string &key) const
{
	for (const CameraLine &entry : lines)
		if (entry.key == key)
			return &entry.value;
	return nullptr;
}

std::map<std::string, std::string> CameraGroup::values() const
{
	std::map<std::string, std::string> all;
	// emplace() leaves an entry that is already there, so the first of two equal keys would win,
	// as in value().
	for (const CameraLine &entry : lines)
		all.emplace(entry.key, entry.value);
	return all;
}

// The one description of the camera file's syntax: take_group() checks words and keys against it
// and calls its builders, while print_camera() and camera_file_help() take their text from it. A
// new key must be added here as well as read in its builder, or take_group() refuses it as
// unknown. The table is built at the first call.
const std::vector<CameraGroupKind> &camera_group_kinds()
{
	static const std::vector<CameraGroupKind> kinds = {
		{"channel", "N",
		 "A channel of the camera, numbered from 1: its framerate as image control and video "
		 "control report it, its resolution lists and its driver node /dev/cam<N-1>. A channel "
		 "that is not described has none of them.",
		 {
			 {"sensor-max-framerate", "N",
			  "Image control's SensorMaxFramerate for the channel, in thousandths of a frame per "
			  "second. Omitted: the read fails, and the library falls back to video control."},
			 {"max-framerate", "N",
			  "Video control's MaxFramerate for the channel, in thousandths of a frame per "
			  "second. Omitted: that read fails too."},
			 {"resolutions", "WxH,...",
			  "The channel's resolution list. Pattern streams serve each of these resolutions "
			  "too. Omitted: the list is NULL."},
			 {"optimal-resolutions", "WxH,...",
			  "The channel's list of optimal resolutions. Omitted: the list is NULL."},
		 },
		 build_channel},
		{"stream", "NAME",
		 "A stream of the stream cache's list, which the streaming daemon serves to an open "
		 "that asks for its codec, format and resolution; other opens are refused.",
		 {
			 {"media-type", "TYPE", "image/jpeg, video/x-h264 or video/x-raw-yuv; required."},
			 {"properties", "KEY=VALUE&...",
			  "The properties the stream cache lists. resolution=WxH (default 640x480, or the "
			  "pictures' size for a jpeg-folder) and fps=N (default 15) are what the daemon "
			  "serves; a raw stream's frames are Y800 (sdk_format=Y800)."},
			 {"source", "SOURCE",
			  "pattern (the default): a moving test pattern in the codec and resolution asked "
			  "for; jpeg-folder:PATH: the .jpg files of a folder in name order, all of the "
			  "stream's resolution (image/jpeg); y800-file:PATH: a file of packed Y800 frames "
			  "of the stream's resolution (video/x-raw-yuv). Both play in a loop. A relative PATH "
			  "is taken from the camera file's folder."},
		 },
		 build_stream},
		{"fault", "NAME",
		 "A fault on a timeline: what it hits, what it does, when it starts and how long it "
		 "lasts; mirvo-sim --help lists the actions.",
		 fault_keys(), build_fault},
	};
	return kinds;
}

// Written in the camera file's own syntax and bound by the same rules. It has one pattern stream
// for each media type and names no path, so it needs no folder. The channel's 30000 is 30 frames
// per second.
const char kDefaultCamera[] = R"([channel 1]
sensor-max-framerate=30000
max-framerate=30000
resolutions=1920x1080,1280x720,1080x1920,800x600,640x480,360x640,320x240
optimal-resolutions=1920x1080,1280x720,640x480

[stream mjpeg]
media-type=image/jpeg
properties=resolution=1280x720&fps=15
source=pattern

[stream h264]
media-type=video/x-h264
properties=resolution=1920x1080&fps=30
source=pattern

[stream grey]
media-type=video/x-raw-yuv
properties=resolution=640x480&fps=15&sdk_format=Y800
source=pattern
)";

// Copies the value into a string of its own, because a view has no terminating zero and the
// callers hand c_str() to the number and resolution parsers.
std::optional<std::string> property(std::string_view props, const char *key)
{
	if (std::optional<std::string_view> value = daemon::property_value(props, key))
		return std::string(*value);
	return std::nullopt;
}

namespace {

// Works in two passes: the first only gathers lines into groups, the second checks and builds them
// in file order. The first error ends the work and may leave the camera partly filled, so its
// contents count only when the result is true.
bool parse_camera_text(const std::string &text, const CameraOrigin &origin, Camera *camera,
                       std::string *error)
{
	*camera = Camera();
	camera->origin = origin.name;
	// The gathered groups stay in the camera, where build_channel(), check_fault_targets() and
	// print_camera() read them. The second pass walks this same vector, so a builder must not add
	// to it.
	std::vector<CameraGroup> &groups = camera->groups;
	int number = 0;
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		std::string line = trimmed(text.substr(at, end - at));
		// Steps over the line feed. For a last line without one, end is the text's size, so this
		// goes one past it and the loop stops; a final line feed makes no extra empty line.
		at = end + 1;
		// Counted before blank lines and comments are skipped, so that messages give the line an
		// editor shows.
		++number;
		// A # starts a comment only at the beginning of a line; after a value it is part of the
		// value.
		if (line.empty() || line[0] == '#')
			continue;
		if (line[0] == '[') {
			if (line.back() != ']') {
				*error = at_line(origin, number) + "a group header ends with ]";
				return false;
			}
			CameraGroup group;
			group.header = line.substr(1, line.size() - 2);
			// Only the first space separates: "[stream a b]" has the word "stream" and the name "a
			// b", which build_stream() then refuses for its space.
			std::size_t space = group.header.find(' ');
			group.name = space == std::string::npos ? "" : group.header.substr(space + 1);
			group.line = number;
			for (const CameraGroup &other : groups)
				if (other.header == group.header) {
					*error = at_line(origin, number) + line + ": described twice (first on line " +
					         std::to_string(other.line) + ")";
					return false;
				}
			groups.push_back(std::move(group));
			continue;
		}
		// The first equals sign separates, as values have their own:
		// "properties=resolution=640x480&fps=15" gives the key "properties" and the value
		// "resolution=640x480&fps=15".
		std::size_t equals = line.find('=');
		if (equals == std::string::npos || equals == 0) {
			*error = at_line(origin, number) + "\"" + line +
			         "\" is not a [group], a KEY=VALUE line or a # comment";
			return false;
		}
		// Also guards the back() below, which needs at least one group.
		if (groups.empty()) {
			*error = at_line(origin, number) + line.substr(0, equals) + ": a key before the first [group]";
			return false;
		}
		groups.back().lines.push_back(
			{trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), number});
	}
	for (const CameraGroup &group : groups)
		if (!take_group(group, origin, camera, error))
			return false;
	if (camera->channels.empty()) {
		*error = origin.name + ": no [channel N] group";
		return false;
	}
	// Comes last because a fault may stand above the stream or channel that it hits.
	return check_fault_targets(origin, *camera, error);
}

} // namespace

// Messages quote names and values straight from the text, which may hold control characters or
// broken UTF-8, so every parse error is escaped here, in one place.
bool parse_camera(const std::string &text, const CameraOrigin &origin, Camera *camera,
                  std::string *error)
{
	if (parse_camera_text(text, origin, camera, error))
		return true;
	*error = escaped(*error);
	return false;
}

bool load_camera_file(const char *path, Camera *camera, std::string *error)
{
	std::string text, why;
	if (!read_regular_file(path, kCameraFileLimit, &text, &why)) {
		*error = escaped(std::string(path) + ": cannot read it: " + why);
		return false;
	}
	// A bare file name has the folder ".", so relative sources are then looked for in the working
	// directory. The origin keeps its own copy of the folder, which is why GLib's string can be
	// freed before parsing starts.
	gchar *folder = g_path_get_dirname(path);
	CameraOrigin origin{path, folder};
	g_free(folder);
	return parse_camera(text, origin, camera, error);
}

// Writes the camera back as text from its gathered groups, in their order. Only keys that were
// given appear, without the defaults, and the comments of the original text are replaced by the
// table's explanations.
std::string print_camera(const Camera &camera)
{
	std::string out = "# A camera for mirvo-sim --camera FILE; mirvo-sim --help lists every key.\n";
	std::set<std::string> described;  // kinds, and kind/key pairs, commented once
	for (const CameraGroup &group : camera.groups) {
		const CameraGroupKind *kind = kind_of(word_of(group.header));
		out += "\n";
		if (kind && described.insert(kind->word).second)
			out += wrap_text(kind->meaning, "# ");
		out += "[" + group.header + "]\n";
		for (const CameraLine &line : group.lines) {
			// insert() reports whether the entry is new, so each key is explained at its first use
			// only. The pair is kept as "stream/source", so a key never counts as explained
			// because another kind has one of the same name.
			if (kind && described.insert(std::string(kind->word) + "/" + line.key).second)
				for (const CameraKey &key : kind->keys)
					if (line.key == key.key)
						out += wrap_text(key.meaning, "# ");
			out += line.key + "=" + line.value + "\n";
		}
	}
	return out;
}

// Lists every kind and key from the table, including those a given camera doesn't use, with each
// meaning wrapped and indented below its heading.
std::string camera_file_help()
{
	std::string out;
	for (const CameraGroupKind &kind : camera_group_kinds()) {
		out += std::string("  [") + kind.word + " " + kind.name + "]\n";
		out += wrap_text(kind.meaning, "      ");
		for (const CameraKey &key : kind.keys) {
			out += std::string("    ") + key.key + "=" + key.value + "\n";
			out += wrap_text(key.meaning, "        ");
		}
	}
	return out;
}

} // namespace mirvo::sim
