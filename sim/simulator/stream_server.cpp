#include "stream_server.h"

#include "frame_source.h"

#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace mirvo::sim {

// Frames read from files, shared by every session of their stream.
struct LoadedFrames {
	std::vector<Frame> frames;
};

struct StreamServer::Plan {
	Camera camera;
	bool fast = false;
	FaultEngine *faults = nullptr;
	std::map<std::string, std::shared_ptr<const LoadedFrames>> loaded;  // by stream name
};

namespace {

std::string refusal(const char *text)
{
	std::string reply(text);
	reply.resize(16, ' ');
	return reply;
}

std::map<std::string, std::string> parse_items(const std::string &props)
{
	std::map<std::string, std::string> items;
	std::stringstream in(props);
	std::string item;
	while (std::getline(in, item, '&')) {
		std::size_t equals = item.find('=');
		if (equals != std::string::npos)
			items.emplace(item.substr(0, equals), item.substr(equals + 1));
	}
	return items;
}

bool read_file(const std::string &path, std::string *bytes)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	return true;
}

// The picture size of a JPEG file, from its start-of-frame marker.
bool jpeg_size(const std::string &jpeg, uint32_t *width, uint32_t *height)
{
	const auto *b = reinterpret_cast<const uint8_t *>(jpeg.data());
	std::size_t at = 2;
	if (jpeg.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
		return false;
	while (at + 9 < jpeg.size()) {
		if (b[at] != 0xFF)
			return false;
		uint8_t marker = b[at + 1];
		std::size_t length = (std::size_t(b[at + 2]) << 8) | b[at + 3];
		if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
		    marker != 0xCC) {
			*height = (uint32_t(b[at + 5]) << 8) | b[at + 6];
			*width = (uint32_t(b[at + 7]) << 8) | b[at + 8];
			return *width && *height;
		}
		at += 2 + length;
	}
	return false;
}

bool load_jpeg_folder(const StreamEntry &entry, LoadedFrames *loaded, std::string *error)
{
	GDir *dir = g_dir_open(entry.source_path.c_str(), 0, nullptr);
	if (!dir) {
		*error = "cannot read the folder " + entry.source_path;
		return false;
	}
	std::vector<std::string> names;
	while (const gchar *name = g_dir_read_name(dir)) {
		gchar *lower = g_ascii_strdown(name, -1);
		if (g_str_has_suffix(lower, ".jpg") || g_str_has_suffix(lower, ".jpeg"))
			names.emplace_back(name);
		g_free(lower);
	}
	g_dir_close(dir);
	std::sort(names.begin(), names.end());
	for (const std::string &name : names) {
		Frame frame;
		std::string path = entry.source_path + "/" + name;
		if (!read_file(path, &frame.payload) ||
		    !jpeg_size(frame.payload, &frame.width, &frame.height)) {
			*error = path + " is not a JPEG file";
			return false;
		}
		frame.size = static_cast<uint32_t>(frame.payload.size());
		loaded->frames.push_back(std::move(frame));
	}
	if (loaded->frames.empty()) {
		*error = "no .jpg files in " + entry.source_path;
		return false;
	}
	return true;
}

bool load_y800_file(const StreamEntry &entry, LoadedFrames *loaded, std::string *error)
{
	std::string bytes;
	if (!read_file(entry.source_path, &bytes)) {
		*error = "cannot read " + entry.source_path;
		return false;
	}
	std::size_t frame_size = std::size_t(entry.width) * entry.height;
	if (bytes.size() < frame_size || bytes.size() % frame_size != 0) {
		*error = entry.source_path + " does not hold whole " + std::to_string(entry.width) + "x" +
		         std::to_string(entry.height) + " Y800 frames (set the stream's resolution)";
		return false;
	}
	for (std::size_t at = 0; at < bytes.size(); at += frame_size) {
		Frame frame;
		frame.payload = bytes.substr(at, frame_size);
		frame.size = static_cast<uint32_t>(frame_size);
		frame.width = entry.width;
		frame.height = entry.height;
		loaded->frames.push_back(std::move(frame));
	}
	return true;
}

const char *media_type_for(const std::map<std::string, std::string> &items)
{
	auto codec = items.find("videocodec");
	if (codec == items.end())
		return "video/x-raw-yuv";
	if (codec->second == "jpeg")
		return "image/jpeg";
	if (codec->second == "h264")
		return "video/x-h264";
	return nullptr;
}

uint64_t now_microseconds()
{
	using namespace std::chrono;
	return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Waits `time` unless the session ends first; false when it has.
bool pause(int fd, Milliseconds time)
{
	pollfd session{fd, POLLRDHUP, 0};
	return ::poll(&session, 1, static_cast<int>(time.count())) <= 0;
}

// Sends a frame message as the faults in force have it; false hangs up.
bool deliver(FaultEngine &faults, uint64_t session, int fd, const std::string &message)
{
	FramePlan plan = faults.next_frame(session);
	if (plan.hang_up)
		return false;
	if (plan.stall)
		while (faults.stalled(session))
			if (!pause(fd, Milliseconds(50)))
				return false;
	if (plan.delay.count() > 0 && !pause(fd, plan.delay))
		return false;
	if (plan.cut) {
		send_bytes(fd, message.data(), message.size() / 2);
		return false;
	}
	const std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(plan.pieces, message.size()));
	std::size_t at = 0;
	for (std::size_t piece = 0; piece < pieces; ++piece) {
		std::size_t end = message.size() * (piece + 1) / pieces;
		if (piece > 0 && !pause(fd, plan.pause))
			return false;
		if (!send_bytes(fd, message.data() + at, end - at))
			return false;
		at = end;
	}
	return true;
}

// Ends the session's record with the fault engine when the session goes.
class SessionToken {
public:
	SessionToken(FaultEngine *faults, uint64_t id) : faults_(faults), id_(id) {}
	~SessionToken() { faults_->close_session(id_); }
	SessionToken(const SessionToken &) = delete;
	SessionToken &operator=(const SessionToken &) = delete;
	uint64_t id() const { return id_; }

private:
	FaultEngine *faults_;
	uint64_t id_;
};

// Sets up one session for what its open command asks.
void answer_open(const std::shared_ptr<const StreamServer::Plan> &plan, const std::string &line,
                 SessionScript *session)
{
	const std::string prefix = "OPEN video ";
	if (line.compare(0, prefix.size(), prefix) != 0) {
		session->open_reply = refusal("NO bad command");
		session->hang_up_after_reply = true;
		return;
	}
	std::map<std::string, std::string> items = parse_items(line.substr(prefix.size()));
	const char *media_type = media_type_for(items);
	if (!media_type) {
		session->open_reply = refusal("NO bad codec");
		session->hang_up_after_reply = true;
		return;
	}
	bool raw = std::strcmp(media_type, "video/x-raw-yuv") == 0;
	auto format = items.find("videoformat");
	if (raw && format != items.end() && format->second != "GRAY8") {
		session->open_reply = refusal("NO bad format");
		session->hang_up_after_reply = true;
		return;
	}

	// The camera's stream of that type, preferring one of the asked size.
	std::optional<uint32_t> width, height;
	auto resolution = items.find("resolution");
	if (resolution != items.end()) {
		uint32_t w, h;
		if (!parse_resolution(resolution->second.c_str(), &w, &h)) {
			session->open_reply = refusal("NO bad resolution");
			session->hang_up_after_reply = true;
			return;
		}
		width = w;
		height = h;
	}
	const StreamEntry *entry = nullptr;
	for (const StreamEntry &candidate : plan->camera.streams) {
		if (candidate.media_type != media_type)
			continue;
		if (!entry || (width && candidate.width == *width && candidate.height == *height))
			entry = &candidate;
	}
	if (!entry) {
		session->open_reply = refusal("NO no such stream");
		session->hang_up_after_reply = true;
		return;
	}

	uint32_t fps = entry->fps;
	auto fps_item = items.find("fps");
	if (fps_item != items.end()) {
		char *end = nullptr;
		unsigned long asked = std::strtoul(fps_item->second.c_str(), &end, 10);
		if (*end == '\0' && asked >= 1 && asked <= 1000)
			fps = static_cast<uint32_t>(asked);
	}

	std::function<Frame(uint32_t)> next;
	const uint64_t start = now_microseconds();
	const uint64_t period = 1000000 / fps;
	auto loaded = plan->loaded.find(entry->name);
	if (loaded != plan->loaded.end()) {
		std::shared_ptr<const LoadedFrames> frames = loaded->second;
		next = [frames, start, period](uint32_t n) {
			Frame frame = frames->frames[n % frames->frames.size()];
			frame.timestamp = start + n * period;
			return frame;
		};
	} else {
		FrameFormat frame_format;
		frame_format.codec = raw ? Codec::Y800
		                         : (std::strcmp(media_type, "image/jpeg") == 0 ? Codec::Jpeg
		                                                                       : Codec::H264);
		frame_format.width = width.value_or(entry->width);
		frame_format.height = height.value_or(entry->height);
		frame_format.fps = fps;
		auto source = std::make_shared<FrameSource>(frame_format, start);
		next = [source](uint32_t n) { return source->frame(n); };
	}

	session->tag = entry->name;
	if (plan->faults) {
		uint64_t id = plan->faults->open_session(entry->name);
		if (id == 0) {
			session->open_reply = refusal("NO refused");
			session->hang_up_after_reply = true;
			return;
		}
		auto token = std::make_shared<SessionToken>(plan->faults, id);
		FaultEngine *faults = plan->faults;
		session->deliver = [faults, token](int fd, const std::string &message, uint32_t) {
			return deliver(*faults, token->id(), fd, message);
		};
	}

	session->open_reply = std::string("OK", 2) + std::string(14, '\0');
	bool fast = plan->fast;
	auto due = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
	session->frame = [next, fast, due, period](uint32_t n) {
		// Frames come at the stream's rate: a client that asks early waits.
		if (!fast) {
			std::this_thread::sleep_until(*due);
			*due += std::chrono::microseconds(period);
			auto now = std::chrono::steady_clock::now();
			if (*due < now)
				*due = now;
		}
		return next(n).message();
	};
}

} // namespace

StreamServer::StreamServer(const Camera &camera, bool fast, FaultEngine *faults)
{
	auto plan = std::make_shared<Plan>();
	plan->camera = camera;
	plan->fast = fast;
	plan->faults = faults;
	plan_ = plan;
}

StreamServer::~StreamServer()
{
	stop();
}

bool StreamServer::prepare(std::string *error)
{
	auto plan = std::make_shared<Plan>(*plan_);
	for (const StreamEntry &entry : plan->camera.streams) {
		if (entry.source == FrameSourceKind::kPattern)
			continue;
		auto loaded = std::make_shared<LoadedFrames>();
		bool ok = entry.source == FrameSourceKind::kJpegFolder
		              ? load_jpeg_folder(entry, loaded.get(), error)
		              : load_y800_file(entry, loaded.get(), error);
		if (!ok) {
			*error = "[stream " + entry.name + "]: " + *error;
			return false;
		}
		plan->loaded[entry.name] = loaded;
	}
	plan_ = plan;
	return true;
}

bool StreamServer::start(const std::string &socket_path, std::string *error)
{
	daemon_ = std::make_unique<FakeDaemon>(socket_path);
	SessionScript script;
	std::shared_ptr<const Plan> plan = plan_;
	script.on_open = [plan](const std::string &line, SessionScript *session) {
		answer_open(plan, line, session);
	};
	daemon_->set_script(std::move(script));
	if (!daemon_->start()) {
		*error = "cannot start the streaming daemon at " + socket_path + ": " + std::strerror(errno);
		daemon_.reset();
		return false;
	}
	return true;
}

void StreamServer::hang_up(const std::string &stream)
{
	if (daemon_)
		daemon_->hang_up(stream);
}

void StreamServer::stop()
{
	if (daemon_)
		daemon_->stop();
	daemon_.reset();
}

} // namespace mirvo::sim
