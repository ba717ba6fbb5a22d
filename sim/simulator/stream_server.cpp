// SPDX-License-Identifier: MIT
#include "sim/simulator/stream_server.h"

#include "peers/daemon_properties.h"
#include "sim/frames/frame_source.h"
#include "sim/simulator/log.h"
#include "sim/simulator/parse.h"
#include "sim/simulator/text.h"

#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace mirvo::sim {

// Frames read from files, shared by every session of their stream.
struct LoadedFrames {
	std::vector<Frame> frames;
};

// What the sessions read, held through pointers to const: prepare() changes a copy and swaps it
// in, so a session keeps the plan it began with. The counter sits behind a pointer of its own,
// which lets a session count through a const plan and lets the copy carry the numbering on.
struct StreamServer::Plan {
	Camera camera;
	bool fast = false;
	FaultEngine *faults = nullptr;
	Log *log = nullptr;
	std::map<std::string, std::shared_ptr<const LoadedFrames>> loaded;  // by stream name
	// Sessions are numbered from 1 in the order they opened, for the log.
	std::shared_ptr<std::atomic<unsigned>> sessions = std::make_shared<std::atomic<unsigned>>(0);
};

namespace {

std::string refusal(const char *text)
{
	std::string reply(text);
	// The reply is exactly 16 bytes: "NO bad codec" gains four blanks, while "NO bad resolution",
	// 17 long, loses its last letter. The log shows the text unshortened.
	reply.resize(16, ' ');
	return reply;
}

// The picture size of a JPEG file, from its start-of-frame marker.
bool jpeg_size(const std::string &jpeg, uint32_t *width, uint32_t *height)
{
	const auto *b = reinterpret_cast<const uint8_t *>(jpeg.data());
	// The first segment follows the two-byte start-of-image marker.
	std::size_t at = 2;
	if (jpeg.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
		return false;
	// Keeps b[at + 8], the furthest byte read below, inside the file.
	while (at + 9 < jpeg.size()) {
		if (b[at] != 0xFF)
			return false;
		uint8_t marker = b[at + 1];
		std::size_t length = (std::size_t(b[at + 2]) << 8) | b[at + 3];
		// C0 to CF are the start-of-frame markers, except C4 (Huffman tables), C8 (reserved) and
		// CC (arithmetic coding conditions). Height and width follow the length and one byte of
		// sample precision, high byte first.
		if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
		    marker != 0xCC) {
			*height = (uint32_t(b[at + 5]) << 8) | b[at + 6];
			*width = (uint32_t(b[at + 7]) << 8) | b[at + 8];
			return *width && *height;
		}
		// The length counts its own two bytes but not the marker's: a segment of length 16 at
		// offset 2 is followed by one at 20.
		at += 2 + length;
	}
	return false;
}

std::string size_text(uint32_t width, uint32_t height)
{
	return std::to_string(width) + "x" + std::to_string(height);
}

// May write the first picture's size into the entry. That entry belongs to the plan being
// prepared, so choose() later matches opens against the size found here.
bool load_jpeg_folder(StreamEntry &entry, LoadedFrames *loaded, std::string *error)
{
	GDir *dir = g_dir_open(entry.source_path.c_str(), 0, nullptr);
	if (!dir) {
		*error = "cannot read the folder " + entry.source_path;
		return false;
	}
	std::vector<std::string> names;
	while (const gchar *name = g_dir_read_name(dir)) {
		// Only the comparison is in lower case; the name is kept as it is on disk, since the file
		// is opened by it.
		gchar *lower = g_ascii_strdown(name, -1);
		if (g_str_has_suffix(lower, ".jpg") || g_str_has_suffix(lower, ".jpeg"))
			names.emplace_back(name);
		g_free(lower);
	}
	g_dir_close(dir);
	// The directory is read in no particular order. Sorting fixes the order of play, by bytes:
	// "10.jpg" comes before "2.jpg", so numbered files need leading zeros.
	std::sort(names.begin(), names.end());
	for (const std::string &name : names) {
		Frame frame;
		std::string path = entry.source_path + "/" + name;
		std::string why;
		if (!read_regular_file(path, kJpegFileLimit, &frame.payload, &why)) {
			*error = path + ": " + why;
			return false;
		}
		if (!jpeg_size(frame.payload, &frame.width, &frame.height)) {
			*error = path + " is not a JPEG file";
			return false;
		}
		frame.size = static_cast<uint32_t>(frame.payload.size());
		// Without a resolution in its properties the stream has its first
		// picture's; every picture must have the stream's, which the
		// daemon gives as the frames' size.
		if (!entry.resolution_given && loaded->frames.empty()) {
			entry.width = frame.width;
			entry.height = frame.height;
		}
		if (frame.width != entry.width || frame.height != entry.height) {
			*error = path + " is " + size_text(frame.width, frame.height) +
			         ", not the stream's " + size_text(entry.width, entry.height) +
			         (entry.resolution_given ? "" : " (that of its first picture)");
			return false;
		}
		loaded->frames.push_back(std::move(frame));
	}
	// A loaded stream has at least one frame; answer_open() divides by their number.
	if (loaded->frames.empty()) {
		*error = "no .jpg files in " + entry.source_path;
		return false;
	}
	return true;
}

bool load_y800_file(const StreamEntry &entry, LoadedFrames *loaded, std::string *error)
{
	std::string bytes, why;
	if (!read_regular_file(entry.source_path, kY800FileLimit, &bytes, &why)) {
		*error = entry.source_path + ": " + why;
		return false;
	}
	// Y800 takes one byte a pixel, with frames back to back: at 640x480 a frame is 307200 bytes,
	// and a file of 921600 holds three.
	std::size_t frame_size = std::size_t(entry.width) * entry.height;
	// The first test also catches an empty file, whose remainder would be 0.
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

const char *media_type_for(const std::optional<std::string> &codec)
{
	if (!codec)
		return "video/x-raw-yuv";
	if (*codec == daemon::kJpegCodec)
		return "image/jpeg";
	if (*codec == daemon::kH264Codec)
		return "video/x-h264";
	return nullptr;
}

uint64_t now_microseconds()
{
	using namespace std::chrono;
	// Frame timestamps use the wall clock; the pacing in answer_open() uses the steady clock,
	// which does not jump when the time is set.
	return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Waits `time` unless the session ends first; false when it has.
bool pause(int fd, Milliseconds time)
{
	// Only the peer's hang-up is asked for, so a command arriving from the client does not cut the
	// wait short. poll() reports errors and a full hang-up without being asked.
	pollfd session{fd, POLLRDHUP, 0};
	// A timeout returns 0 and counts as waited; so does a failed poll(), which returns -1.
	return ::poll(&session, 1, static_cast<int>(time.count())) <= 0;
}

// Sends a frame message as the faults in force have it; false hangs up.
// A frame held back by a stall is replaced, once the stall ends, by the
// latest one captured then (`recapture`, when given): the stall's frames
// were missed, as a sensor's would be.
bool deliver(FaultEngine &faults, uint64_t session, int fd, std::string_view message,
             const std::function<std::string()> &recapture)
{
	FramePlan plan = faults.next_frame(session);
	if (plan.hang_up)
		return false;
	std::string recaptured;
	if (plan.stall) {
		bool held = false;
		while (faults.stalled(session)) {
			held = true;
			if (!pause(fd, Milliseconds(50)))
				return false;
		}
		if (held && recapture) {
			recaptured = recapture();
			message = recaptured;
		}
	}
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
	// A copy would close the same record twice; the session's delivery function shares one token
	// through a shared_ptr instead.
	SessionToken(const SessionToken &) = delete;
	SessionToken &operator=(const SessionToken &) = delete;
	uint64_t id() const { return id_; }

private:
	FaultEngine *faults_;
	uint64_t id_;
};

// The camera's stream that an open asks for, and what it serves.
struct Choice {
	// Null until a stream is chosen. The size and rate below are what is served, and may differ
	// from the entry's own.
	const StreamEntry *entry = nullptr;
	uint32_t width = 0;
	uint32_t height = 0;
	uint32_t fps = 0;
	std::string warning;  // what the session gets other than it asked for
};

// Why an open is refused: the daemon's reply, and the reason for the log.
struct Refusal {
	// Not owned: string literals are put here.
	const char *reply;
	std::string why;
};

bool in_lists(const Camera &camera, uint32_t width, uint32_t height)
{
	for (const ChannelEntry &channel : camera.channels) {
		std::stringstream in(channel.resolutions);
		std::string item;
		while (std::getline(in, item, ',')) {
			uint32_t w, h;
			// Skips the blanks after a comma, as in "1920x1080, 640x480". An item that does not
			// parse is passed over.
			std::size_t first = item.find_first_not_of(' ');
			if (first != std::string::npos && parse_resolution(item.c_str() + first, &w, &h) &&
			    w == width && h == height)
				return true;
		}
	}
	return false;
}

// Picks the stream for the open's items: one of the asked codec, raw format
// and resolution, or a refusal. Only what a stream offers is served, so an
// application never gets frames other than those it asked for.
bool choose(const Camera &camera, FaultEngine *faults, std::string_view props, Choice *choice,
            Refusal *refusal)
{
	const std::optional<std::string> codec = property(props, daemon::kCodecKey);
	const char *media_type = media_type_for(codec);
	if (!media_type) {
		*refusal = {"NO bad codec", std::string(daemon::kCodecKey) + "=" + *codec +
		                                " is none the daemon knows (jpeg, h264, or none for raw frames)"};
		return false;
	}
	// A stream that a fault took away is not the camera's while it is gone.
	std::vector<const StreamEntry *> candidates;
	std::vector<std::string> gone;
	for (const StreamEntry &stream : camera.streams) {
		if (stream.media_type != media_type)
			continue;
		if (!faults || faults->stream_present(stream.name))
			candidates.push_back(&stream);
		else
			gone.push_back(stream.name);
	}
	if (candidates.empty()) {
		std::string left;
		for (const std::string &name : gone)
			left += (left.empty() ? "" : ", ") + name;
		*refusal = {"NO no such stream",
		            std::string("the camera has no ") + media_type + " stream" +
		                (gone.empty() ? ""
		                              : (gone.size() == 1 ? " (stream " : " (streams ") + left +
		                                    (gone.size() == 1 ? " has left)" : " have left)"))};
		return false;
	}
	bool raw = std::strcmp(media_type, "video/x-raw-yuv") == 0;
	const std::optional<std::string> format = property(props, daemon::kFormatKey);
	if (format && !raw) {
		*refusal = {"NO bad format",
		            std::string(daemon::kFormatKey) + " is for raw frames, not " + media_type};
		return false;
	}
	if (format && *format != daemon::kGray8Format) {
		*refusal = {"NO bad format", std::string(daemon::kFormatKey) + "=" + *format +
		                                 ": the camera's raw streams are GRAY8 (sdk_format=Y800)"};
		return false;
	}

	const std::optional<std::string> resolution = property(props, daemon::kResolutionKey);
	if (!resolution) {
		choice->entry = candidates.front();
	} else {
		uint32_t width, height;
		if (!parse_resolution(resolution->c_str(), &width, &height)) {
			*refusal = {"NO bad resolution", std::string(daemon::kResolutionKey) + "=" +
			                                     *resolution + " is not WIDTHxHEIGHT"};
			return false;
		}
		const StreamEntry *pattern = nullptr;
		std::string offered;
		for (const StreamEntry *stream : candidates) {
			if (stream->width == width && stream->height == height) {
				choice->entry = stream;
				break;
			}
			if (!pattern && stream->source == FrameSourceKind::kPattern)
				pattern = stream;
			offered += (offered.empty() ? "" : ", ") + size_text(stream->width, stream->height) +
			           " (stream " + stream->name + ")";
		}
		// A pattern is made at any size: it serves the channels' resolutions too.
		if (!choice->entry && pattern && in_lists(camera, width, height))
			choice->entry = pattern;
		if (!choice->entry) {
			*refusal = {"NO bad resolution",
			            std::string("no ") + media_type + " stream offers " + *resolution +
			                "; offered: " + offered +
			                (pattern ? ", and the channels' resolution lists" : "")};
			return false;
		}
	}
	choice->width = choice->entry->width;
	choice->height = choice->entry->height;
	if (resolution)
		parse_resolution(resolution->c_str(), &choice->width, &choice->height);

	// What the open asks for and cannot be read is served as if not asked,
	// as the daemon does; the developer is told, as for a capped fps.
	auto warn = [choice](const std::string &text) {
		choice->warning += (choice->warning.empty() ? "" : "; ") + text;
	};
	choice->fps = choice->entry->fps;
	if (const std::optional<std::string> fps = property(props, daemon::kFpsKey)) {
		char *end = nullptr;
		errno = 0;
		unsigned long asked = std::strtoul(fps->c_str(), &end, 10);
		if (*end == '\0' && errno == 0 && asked >= 1 && asked <= 1000)
			choice->fps = static_cast<uint32_t>(asked);
		else
			warn(std::string(daemon::kFpsKey) + "=" + *fps + " is not a rate from 1 to 1000: served at " +
			     std::to_string(choice->fps) + " fps");
	}
	// No faster than the channel can: the open's camera=N, else channel 1.
	uint32_t number = 1;
	if (const std::optional<std::string> channel = property(props, daemon::kCameraKey)) {
		char *end = nullptr;
		errno = 0;
		unsigned long asked = std::strtoul(channel->c_str(), &end, 10);
		if (*end == '\0' && errno == 0 && asked >= 1 && asked <= UINT32_MAX)
			number = static_cast<uint32_t>(asked);
		else
			warn(std::string(daemon::kCameraKey) + "=" + *channel +
			     " is not a channel's number from 1: taken as camera=1");
	}
	for (const ChannelEntry &channel : camera.channels) {
		if (channel.number != number)
			continue;
		std::optional<int32_t> limit =
			channel.max_framerate ? channel.max_framerate : channel.sensor_max_framerate;
		if (!limit || uint64_t{choice->fps} * 1000 <= static_cast<uint64_t>(*limit))
			break;
		uint32_t most = std::max<uint32_t>(1, static_cast<uint32_t>(*limit / 1000));
		char maximum[32];
		std::snprintf(maximum, sizeof(maximum), "%g", *limit / 1000.0);
		warn(std::to_string(choice->fps) + " fps is above channel " + std::to_string(number) +
		     "'s maximum framerate of " + maximum + " fps: served at " + std::to_string(most) +
		     " fps");
		choice->fps = most;
		break;
	}
	return true;
}

std::string how_it_ended(const SessionRecord &record)
{
	// The first cause that holds is the one reported, so a CLOSE counts even if the simulator
	// stopped as well.
	if (record.closed_by_client)
		return "the client sent CLOSE";
	if (record.daemon_stopped)
		return "the simulator stopped";
	if (record.hung_up_by_daemon)
		return "the daemon hung up";
	return "the client hung up without CLOSE";
}

// The script of one session, for what its open command asks.
SessionScript answer_open(const std::shared_ptr<const StreamServer::Plan> &plan,
                          const std::string &line)
{
	SessionScript session;
	const unsigned id = ++*plan->sessions;
	Log *log = plan->log;
	const std::string opened = "daemon: session " + std::to_string(id) + ": " + line;
	// An open that asks for what the camera does not have is always said
	// with its reason: the application sees only the refusal. Refusals of a
	// fault are what the user asked for, and said with --verbose only.
	// The log quotes the reply as sent, cut or padded to its 16 bytes, as
	// the application gets it.
	auto refuse = [&](const Refusal &r, bool by_fault = false) {
		const std::string reply = refusal(r.reply);
		session.open = reply_then_hang_up(reply);
		if (!log)
			return;
		const std::string text = opened + ": refused with \"" + reply + "\": " + r.why;
		if (by_fault)
			log->detail(text);
		else
			log->say(text);
	};

	const std::string prefix = "OPEN video ";
	if (line.compare(0, prefix.size(), prefix) != 0) {
		refuse({"NO bad command", "not an open command of the form OPEN video PROPERTIES"});
		return session;
	}
	Choice choice;
	Refusal why{"", ""};
	const std::string_view props = std::string_view(line).substr(prefix.size());
	if (!choose(plan->camera, plan->faults, props, &choice, &why)) {
		refuse(why);
		return session;
	}
	const StreamEntry *entry = choice.entry;
	const uint32_t fps = choice.fps;
	bool raw = entry->media_type == "video/x-raw-yuv";

	// Frame k of the session is captured at start + k / fps, on the
	// stream's own clock; its stamp is that time, in microseconds.
	std::function<Frame(uint32_t)> next;
	const uint64_t start = now_microseconds();
	auto loaded = plan->loaded.find(entry->name);
	if (loaded != plan->loaded.end()) {
		std::shared_ptr<const LoadedFrames> frames = loaded->second;
		next = [frames, start, fps](uint32_t k) {
			Frame frame = frames->frames[k % frames->frames.size()];
			frame.timestamp = start + uint64_t{k} * 1000000 / fps;
			return frame;
		};
	} else {
		FrameFormat frame_format;
		frame_format.codec = raw ? Codec::Y800
		                         : (entry->media_type == "image/jpeg" ? Codec::Jpeg : Codec::H264);
		frame_format.width = choice.width;
		frame_format.height = choice.height;
		frame_format.fps = fps;
		auto source = std::make_shared<FrameSource>(frame_format, start);
		next = [source](uint32_t k) { return source->frame(k); };
	}

	// A sensor captures on its own clock, whether anyone asks or not. A
	// request gets the latest frame captured that it has not had yet, or
	// waits for the next one: a consumer slower than the stream misses
	// frames (a gap in the stamps) and never gets a stale one. With --fast,
	// frame n for the n-th request, stamped as if captured at the stream's
	// rate.
	using SteadyClock = std::chrono::steady_clock;
	const SteadyClock::time_point origin = SteadyClock::now();
	auto last = std::make_shared<int64_t>(-1);
	std::function<std::string()> capture;
	if (!plan->fast)
		capture = [next, origin, fps, last] {
			const int64_t elapsed_us =
				std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - origin)
					.count();
			const int64_t captured = elapsed_us * fps / 1000000;
			const int64_t k = std::max(*last + 1, captured);
			std::this_thread::sleep_until(origin + std::chrono::microseconds(k * 1000000 / fps));
			*last = k;
			return next(static_cast<uint32_t>(k)).message();
		};

	session.tag = entry->name;
	if (plan->faults) {
		uint64_t fault_id = plan->faults->open_session(entry->name);
		if (fault_id == 0) {
			refuse({"NO refused", "a fault refuses new sessions of stream " + entry->name}, true);
			return session;
		}
		auto token = std::make_shared<SessionToken>(plan->faults, fault_id);
		FaultEngine *faults = plan->faults;
		session.delivery = [faults, token, capture](Session &s, std::string_view message, uint32_t) {
			return deliver(*faults, token->id(), s.fd(), message, capture);
		};
	}

	if (log && !choice.warning.empty())
		log->say(opened + ": " + choice.warning);
	if (log) {
		log->detail(opened + ": OK, stream " + entry->name + ", " +
		            size_text(choice.width, choice.height) + " at " + std::to_string(fps) + " fps");
		session.end = [log, id](const SessionRecord &record) {
			log->detail("daemon: session " + std::to_string(id) + " ended after " +
			            std::to_string(record.pulls) + " frames: " + how_it_ended(record));
		};
	}
	session.open = accept();
	if (plan->fast)
		session.pull = frames([next](uint32_t n) { return next(n).message(); });
	else
		session.pull = frames([capture](uint32_t) { return capture(); });
	return session;
}

} // namespace

// Copies the camera but only borrows the fault engine and the log, which must outlive the server
// and its sessions.
StreamServer::StreamServer(const Camera &camera, bool fast, FaultEngine *faults, Log *log)
{
	auto plan = std::make_shared<Plan>();
	plan->camera = camera;
	plan->fast = fast;
	plan->faults = faults;
	plan->log = log;
	plan_ = plan;
}

StreamServer::~StreamServer()
{
	stop();
}

// Must come before start(), which captures the plan as it is then: a stream with no loaded frames
// is served generated ones, even if it names a file.
bool StreamServer::prepare(std::string *error)
{
	// Works on a copy, so a failure leaves the current plan as it was.
	auto plan = std::make_shared<Plan>(*plan_);
	for (StreamEntry &entry : plan->camera.streams) {
		if (entry.source == FrameSourceKind::kPattern)
			continue;
		auto loaded = std::make_shared<LoadedFrames>();
		bool ok = entry.source == FrameSourceKind::kJpegFolder
		              ? load_jpeg_folder(entry, loaded.get(), error)
		              : load_y800_file(entry, loaded.get(), error);
		if (!ok) {
			// Named by the line of the stream's source key.
			int line = 0;
			for (const CameraGroup &group : plan->camera.groups)
				if (group.header == "stream " + entry.name)
					for (const CameraLine &key : group.lines)
						if (key.key == "source")
							line = key.line;
			*error = escaped(plan->camera.origin + ":" + std::to_string(line) + ": [stream " +
			                 entry.name + "] source: " + *error);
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
	std::shared_ptr<const Plan> plan = plan_;
	// The function keeps the plan alive for as long as the daemon can take opens. A daemon started
	// again later gets the same plan, so session numbers carry on.
	daemon_->choose_scripts([plan](const std::string &line) { return answer_open(plan, line); });
	if (!daemon_->start()) {
		*error = "cannot start the streaming daemon at " + socket_path + ": " + std::strerror(errno);
		// Leaves no half-started daemon behind for stop() or hang_up() to call; the message above
		// has already read errno.
		daemon_.reset();
		return false;
	}
	return true;
}

void StreamServer::stop()
{
	if (daemon_)
		daemon_->stop();
	daemon_.reset();
}

void StreamServer::hang_up(const std::string &stream)
{
	if (daemon_)
		daemon_->hang_up(stream);
}

} // namespace mirvo::sim
