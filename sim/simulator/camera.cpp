#include "camera.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace mirvo::sim {
namespace {

constexpr char kChannelPrefix[] = "channel ";
constexpr char kStreamPrefix[] = "stream ";
constexpr char kFaultPrefix[] = "fault ";

struct KeyFileFree {
	void operator()(GKeyFile *file) const noexcept { g_key_file_free(file); }
};
struct StrvFree {
	void operator()(gchar **v) const noexcept { g_strfreev(v); }
};

std::string describe(const char *origin, const char *group, const char *key, const std::string &why)
{
	std::string text = std::string(origin) + ": [" + group + "]";
	if (key)
		text += std::string(" ") + key;
	return text + ": " + why;
}

bool parse_uint(const char *text, uint64_t max, uint64_t *value)
{
	if (!text || !g_ascii_isdigit(*text))
		return false;
	errno = 0;
	char *end = nullptr;
	unsigned long long parsed = g_ascii_strtoull(text, &end, 10);
	if (errno != 0 || *end != '\0' || parsed > max)
		return false;
	*value = parsed;
	return true;
}

// Reads an optional 32-bit framerate key.
bool read_framerate(GKeyFile *file, const char *group, const char *key, const char *origin,
                    std::optional<int32_t> *value, std::string *error)
{
	if (!g_key_file_has_key(file, group, key, nullptr))
		return true;
	std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_get_string(file, group, key, nullptr),
	                                               g_free);
	uint64_t parsed;
	if (!parse_uint(text.get(), INT32_MAX, &parsed)) {
		*error = describe(origin, group, key, "not a framerate in thousandths of a frame per second");
		return false;
	}
	*value = static_cast<int32_t>(parsed);
	return true;
}

// The value of `key` in a property string of key=value items joined by '&'.
std::optional<std::string> property(const std::string &props, const char *key)
{
	std::size_t at = 0;
	while (at <= props.size()) {
		std::size_t end = props.find('&', at);
		if (end == std::string::npos)
			end = props.size();
		std::string item = props.substr(at, end - at);
		std::size_t equals = item.find('=');
		if (equals != std::string::npos && item.compare(0, equals, key) == 0)
			return item.substr(equals + 1);
		at = end + 1;
	}
	return std::nullopt;
}

bool parse_channel(GKeyFile *file, const char *group, const char *origin, Camera *camera,
                   std::string *error)
{
	ChannelEntry channel;
	uint64_t number;
	if (!parse_uint(group + sizeof(kChannelPrefix) - 1, UINT32_MAX, &number) || number == 0) {
		*error = describe(origin, group, nullptr, "channels are numbered from 1");
		return false;
	}
	channel.number = static_cast<uint32_t>(number);
	for (const ChannelEntry &other : camera->channels)
		if (other.number == channel.number) {
			*error = describe(origin, group, nullptr, "channel described twice");
			return false;
		}
	if (!read_framerate(file, group, "sensor-max-framerate", origin, &channel.sensor_max_framerate,
	                    error) ||
	    !read_framerate(file, group, "max-framerate", origin, &channel.max_framerate, error))
		return false;
	for (auto [key, target] : {std::pair{"resolutions", &channel.resolutions},
	                           std::pair{"optimal-resolutions", &channel.optimal_resolutions}}) {
		std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_get_string(file, group, key, nullptr),
		                                               g_free);
		if (!text)
			continue;
		std::unique_ptr<gchar *, StrvFree> items(g_strsplit(text.get(), ",", -1));
		for (gchar **item = items.get(); *item; ++item) {
			uint32_t width, height;
			if (!parse_resolution(g_strstrip(*item), &width, &height)) {
				*error = describe(origin, group, key,
				                  std::string("not a resolution: \"") + *item + "\"");
				return false;
			}
		}
		*target = text.get();
	}
	camera->channels.push_back(std::move(channel));
	return true;
}

bool parse_stream(GKeyFile *file, const char *group, const char *origin, Camera *camera,
                  std::string *error)
{
	StreamEntry stream;
	stream.name = group + sizeof(kStreamPrefix) - 1;
	auto get = [&](const char *key) {
		std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_get_string(file, group, key, nullptr),
		                                               g_free);
		return text ? std::optional<std::string>(text.get()) : std::nullopt;
	};

	std::optional<std::string> media_type = get("media-type");
	if (!media_type || (*media_type != "image/jpeg" && *media_type != "video/x-h264" &&
	                    *media_type != "video/x-raw-yuv")) {
		*error = describe(origin, group, "media-type",
		                  "must be image/jpeg, video/x-h264 or video/x-raw-yuv");
		return false;
	}
	stream.media_type = *media_type;
	stream.properties = get("properties").value_or("");

	if (std::optional<std::string> resolution = property(stream.properties, "resolution")) {
		if (!parse_resolution(resolution->c_str(), &stream.width, &stream.height)) {
			*error = describe(origin, group, "properties", "resolution is not WIDTHxHEIGHT");
			return false;
		}
	}
	if (std::optional<std::string> fps = property(stream.properties, "fps")) {
		uint64_t value;
		if (!parse_uint(fps->c_str(), 1000, &value) || value == 0) {
			*error = describe(origin, group, "properties", "fps is not a number from 1 to 1000");
			return false;
		}
		stream.fps = static_cast<uint32_t>(value);
	}

	std::string source = get("source").value_or("pattern");
	if (source == "pattern") {
		stream.source = FrameSourceKind::kPattern;
	} else if (source.rfind("jpeg-folder:", 0) == 0 && source.size() > 12) {
		stream.source = FrameSourceKind::kJpegFolder;
		stream.source_path = source.substr(12);
		if (!g_file_test(stream.source_path.c_str(), G_FILE_TEST_IS_DIR)) {
			*error = describe(origin, group, "source", "no folder " + stream.source_path);
			return false;
		}
	} else if (source.rfind("y800-file:", 0) == 0 && source.size() > 10) {
		stream.source = FrameSourceKind::kY800File;
		stream.source_path = source.substr(10);
		if (!g_file_test(stream.source_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
			*error = describe(origin, group, "source", "no file " + stream.source_path);
			return false;
		}
	} else {
		*error = describe(origin, group, "source",
		                  "must be pattern, jpeg-folder:PATH or y800-file:PATH");
		return false;
	}
	if (stream.source == FrameSourceKind::kJpegFolder && stream.media_type != "image/jpeg") {
		*error = describe(origin, group, "source", "a folder of JPEG files needs media-type image/jpeg");
		return false;
	}
	if (stream.source == FrameSourceKind::kY800File && stream.media_type != "video/x-raw-yuv") {
		*error = describe(origin, group, "source", "a Y800 file needs media-type video/x-raw-yuv");
		return false;
	}
	camera->streams.push_back(std::move(stream));
	return true;
}

bool parse_fault(GKeyFile *file, const char *group, const char *origin, Camera *camera,
                 std::string *error)
{
	std::map<std::string, std::string> values;
	std::unique_ptr<gchar *, StrvFree> keys(g_key_file_get_keys(file, group, nullptr, nullptr));
	for (gchar **key = keys.get(); key && *key; ++key) {
		std::unique_ptr<gchar, decltype(&g_free)> value(
			g_key_file_get_string(file, group, *key, nullptr), g_free);
		values[*key] = value ? value.get() : "";
	}
	FaultSpec fault;
	std::string why;
	if (!parse_fault_group(group + sizeof(kFaultPrefix) - 1, values, &fault, &why)) {
		*error = describe(origin, group, nullptr, why);
		return false;
	}
	camera->faults.push_back(std::move(fault));
	return true;
}

// A fault names streams and channels by their groups, which may come after it.
bool check_fault_targets(const char *origin, const Camera &camera, std::string *error)
{
	for (const FaultSpec &fault : camera.faults) {
		const std::string group = "fault " + fault.name;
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
		if (!found) {
			*error = describe(origin, group.c_str(), "hits",
			                  fault.target == FaultTarget::kStream
			                      ? "no [stream " + fault.stream + "] group"
			                      : "no [channel " + std::to_string(fault.channel) + "] group");
			return false;
		}
	}
	return true;
}

} // namespace

const char kDefaultCamera[] = R"(# The simulator's default camera: one channel at 30 frames per second.
[channel 1]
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

bool parse_resolution(const char *text, uint32_t *width, uint32_t *height)
{
	const char *x = std::strchr(text, 'x');
	if (!x)
		return false;
	std::string w(text, static_cast<std::size_t>(x - text));
	uint64_t parsed_width, parsed_height;
	if (!parse_uint(w.c_str(), 16384, &parsed_width) || !parse_uint(x + 1, 16384, &parsed_height) ||
	    parsed_width == 0 || parsed_height == 0)
		return false;
	*width = static_cast<uint32_t>(parsed_width);
	*height = static_cast<uint32_t>(parsed_height);
	return true;
}

bool parse_camera(const char *text, const char *origin, Camera *camera, std::string *error)
{
	std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
	GError *gerror = nullptr;
	if (!g_key_file_load_from_data(file.get(), text, static_cast<gsize>(-1), G_KEY_FILE_NONE,
	                               &gerror)) {
		*error = std::string(origin) + ": " + gerror->message;
		g_error_free(gerror);
		return false;
	}
	*camera = Camera();
	std::unique_ptr<gchar *, StrvFree> groups(g_key_file_get_groups(file.get(), nullptr));
	for (gchar **group = groups.get(); *group; ++group) {
		bool ok;
		if (g_str_has_prefix(*group, kChannelPrefix))
			ok = parse_channel(file.get(), *group, origin, camera, error);
		else if (g_str_has_prefix(*group, kStreamPrefix) && (*group)[sizeof(kStreamPrefix) - 1])
			ok = parse_stream(file.get(), *group, origin, camera, error);
		else if (g_str_has_prefix(*group, kFaultPrefix) && (*group)[sizeof(kFaultPrefix) - 1])
			ok = parse_fault(file.get(), *group, origin, camera, error);
		else {
			*error = describe(origin, *group, nullptr,
			                  "unknown group (expected [channel N], [stream NAME] or [fault NAME])");
			ok = false;
		}
		if (!ok)
			return false;
	}
	if (camera->channels.empty()) {
		*error = std::string(origin) + ": no [channel N] group";
		return false;
	}
	return check_fault_targets(origin, *camera, error);
}

bool load_camera_file(const char *path, Camera *camera, std::string *error)
{
	gchar *text = nullptr;
	GError *gerror = nullptr;
	if (!g_file_get_contents(path, &text, nullptr, &gerror)) {
		*error = gerror->message;
		g_error_free(gerror);
		return false;
	}
	bool ok = parse_camera(text, path, camera, error);
	g_free(text);
	return ok;
}

} // namespace mirvo::sim
