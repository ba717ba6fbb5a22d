// SPDX-License-Identifier: MIT
// fault-probe: an application of the kind mirvo-sim's faults are for. It uses
// the public interface only and prints one line for each thing it sees, a
// line repeated only when something else came between:
//
//   fault-probe loop frames MEDIA_TYPE PROPERTIES | native CHANNEL |
//                    framerate CHANNEL | list
//       does the same step over and over (reopening what failed) until it
//       has seen a failure and then 3 good steps in a row ("recovered"),
//       or GOOD steps with no failure at all ("no fault", with -n GOOD).
//   fault-probe script
//       takes one step per line of standard input: open MEDIA_TYPE
//       [PROPERTIES], frame, close, native CHANNEL, framerate CHANNEL, list,
//       handle-list MS (the list on a platform handle of that time-out),
//       control (prints the control socket's path), descriptors (how many
//       besides standard input, output and error stay open across exec: the
//       ones a program is handed, and hands on).
//
// A frame that takes longer than half a second counts as not arrived (a
// receive time-out on the stream's socket), so that stalls show. The
// library's log lines are printed as "log: TEXT".
#include "sim/control/control_protocol.h"

#include <mirvo.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_last;

void say(const std::string &line)
{
	if (line == g_last)
		return;
	g_last = line;
	std::printf("%s\n", line.c_str());
	std::fflush(stdout);
}

void say_log(const char *format, va_list args)
{
	char text[512];
	std::vsnprintf(text, sizeof(text), format, args);
	say(std::string("log: ") + text);
}

} // namespace

// The library's messages, printed in their place among the steps. The C
// library declares the fortified forms only in fortified builds.
extern "C" {
void __syslog_chk(int, int, const char *format, ...);
void __vsyslog_chk(int, int, const char *format, va_list args);

__attribute__((visibility("default"))) void vsyslog(int, const char *format, va_list args)
{
	say_log(format, args);
}
__attribute__((visibility("default"))) void syslog(int, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	say_log(format, args);
	va_end(args);
}
__attribute__((visibility("default"))) void __syslog_chk(int, int, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	say_log(format, args);
	va_end(args);
}
__attribute__((visibility("default"))) void __vsyslog_chk(int, int, const char *format, va_list args)
{
	say_log(format, args);
}
}

namespace {

constexpr int kNativeWidth = 64;
constexpr int kNativeHeight = 48;

struct Probe {
	mirvo_stream *stream = nullptr;
	std::string media_type;
	std::string props;

	~Probe() { mirvo_close_stream(stream); }

	bool open(const std::string &type, const std::string &properties)
	{
		media_type = type;
		props = properties;
		mirvo_close_stream(stream);
		stream = mirvo_open_stream(media_type.c_str(), props.c_str());
		if (!stream) {
			say("open failed");
			return false;
		}
		timeval limit{0, 500000};
		setsockopt(mirvo_get_stream_fd(stream), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
		say("open ok");
		return true;
	}

	bool frame()
	{
		mirvo_frame *frame = mirvo_get_frame(stream);
		if (!frame) {
			say("frame NULL");
			return false;
		}
		say("frame");
		mirvo_frame_free(frame);
		return true;
	}

	void close()
	{
		mirvo_close_stream(stream);
		stream = nullptr;
		say("closed");
	}

	// Opens, starts, takes one image and closes the channel's native session.
	static bool native(int channel)
	{
		mirvo_native *native = mirvo_open_native_channel(channel, kNativeWidth, kNativeHeight);
		if (!native) {
			say("native open failed");
			return false;
		}
		bool ok = mirvo_start_native(native) == 0 && mirvo_get_image_native(native);
		say(ok ? "image" : "image NULL");
		mirvo_close_native(native);
		return ok;
	}

	static bool framerate(int channel)
	{
		int32_t value = dbus_get_max_framerate(channel);
		say("framerate " + std::to_string(value));
		return value != 0;
	}

	static bool list(mirvo_platform *platform = nullptr)
	{
		mirvo_stream_info **list =
			platform ? mirvo_platform_get_stream_info(platform) : mirvo_stream_info_get();
		if (!list) {
			say("list NULL");
			return false;
		}
		int count = 0;
		while (list[count])
			++count;
		mirvo_stream_info_free(list);
		say("list " + std::to_string(count));
		return true;
	}
};

int usage()
{
	std::fprintf(stderr, "usage: fault-probe [-n GOOD] loop frames MEDIA_TYPE PROPERTIES | "
	                     "native CHANNEL | framerate CHANNEL | list\n"
	                     "       fault-probe script\n");
	return 2;
}

int loop(const std::vector<std::string> &what, long good_without_fault)
{
	Probe probe;
	bool frames = what[0] == "frames";
	if (frames && what.size() != 3)
		return usage();
	if ((what[0] == "native" || what[0] == "framerate") && what.size() != 2)
		return usage();
	int channel = what.size() > 1 ? std::atoi(what[1].c_str()) : 0;

	bool failed = false;
	long good = 0;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (std::chrono::steady_clock::now() < deadline) {
		bool ok;
		if (frames) {
			ok = probe.stream || probe.open(what[1], what[2]);
			if (ok)
				ok = probe.frame();
			if (!ok && probe.stream) {
				mirvo_close_stream(probe.stream);
				probe.stream = nullptr;
			}
		} else if (what[0] == "native") {
			ok = Probe::native(channel);
		} else if (what[0] == "framerate") {
			ok = Probe::framerate(channel);
		} else if (what[0] == "list") {
			ok = Probe::list();
		} else {
			return usage();
		}
		if (!ok) {
			failed = true;
			good = 0;
		} else if (++good >= 3 && failed) {
			say("recovered");
			return 0;
		} else if (!failed && good_without_fault > 0 && good >= good_without_fault) {
			say("no fault");
			return 0;
		}
		if (!ok || !frames)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	say("gave up");
	return 1;
}

int script()
{
	Probe probe;
	std::string line;
	while (std::getline(std::cin, line)) {
		std::vector<std::string> words;
		std::size_t at = 0;
		while (at < line.size()) {
			std::size_t end = line.find(' ', at);
			if (end == std::string::npos)
				end = line.size();
			if (end > at)
				words.push_back(line.substr(at, end - at));
			at = end + 1;
		}
		// Every step answers with a line, a repeated one included.
		g_last.clear();
		if (words.empty())
			continue;
		const std::string &step = words[0];
		if (step == "open" && words.size() >= 2)
			probe.open(words[1], words.size() > 2 ? words[2] : "");
		else if (step == "frame")
			probe.frame();
		else if (step == "close")
			probe.close();
		else if (step == "native" && words.size() == 2)
			Probe::native(std::atoi(words[1].c_str()));
		else if (step == "framerate" && words.size() == 2)
			Probe::framerate(std::atoi(words[1].c_str()));
		else if (step == "list")
			Probe::list();
		else if (step == "handle-list" && words.size() == 2) {
			mirvo_platform *platform = mirvo_platform_new(std::atoi(words[1].c_str()));
			Probe::list(platform);
			mirvo_platform_free(platform);
		} else if (step == "descriptors") {
			// Counted, and named for the message of a test that fails.
			int count = 0;
			std::string which;
			if (DIR *fds = opendir("/proc/self/fd")) {
				while (dirent *entry = readdir(fds)) {
					int fd = std::atoi(entry->d_name);
					if (fd <= 2 || fd == dirfd(fds) || (fcntl(fd, F_GETFD) & FD_CLOEXEC))
						continue;
					char target[256] = {};
					std::string link = std::string("/proc/self/fd/") + entry->d_name;
					if (readlink(link.c_str(), target, sizeof(target) - 1) < 0)
						target[0] = '\0';
					which += std::string(" ") + entry->d_name + "=" + target;
					++count;
				}
				closedir(fds);
			}
			say("descriptors " + std::to_string(count));
			if (count)
				std::fprintf(stderr, "fault-probe: open descriptors:%s\n", which.c_str());
		} else if (step == "control") {
			const char *path = std::getenv(mirvo::sim::control::kSocketVariable);
			say(std::string("control ") + (path ? path : ""));
		} else
			say("unknown step: " + line);
	}
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	long good_without_fault = 0;
	int at = 1;
	if (at + 1 < argc && std::strcmp(argv[at], "-n") == 0) {
		good_without_fault = std::atol(argv[at + 1]);
		at += 2;
	}
	if (at < argc && std::strcmp(argv[at], "script") == 0)
		return script();
	if (at + 1 < argc && std::strcmp(argv[at], "loop") == 0)
		return loop(std::vector<std::string>(argv + at + 1, argv + argc), good_without_fault);
	return usage();
}
