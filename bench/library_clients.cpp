// SPDX-License-Identifier: MIT
#include "bench/library_clients.h"

#include "mirvo.h"
#include "sim/interpose/daemon_redirect.h"

#include <poll.h>

namespace mirvo::bench {
namespace {

// Pulls frames through the library's public calls and frees each one at once, reporting only
// whether it came. The base class owns the stream from constructor to destructor and uses the
// blocking call. The derived class reuses that stream and replaces only the frame call with the
// timed ones.
class LibraryClient : public Client {
public:
	LibraryClient(const std::string &path, const char *media_type, const std::string &props)
	{
		// Must come before the open, which would otherwise look for the daemon at its fixed path.
		sim::redirect_daemon_socket(path.c_str());
		stream_ = mirvo_open_stream(media_type, props.c_str());
	}
	~LibraryClient() override { mirvo_close_stream(stream_); }
	bool ok() const { return stream_ != nullptr; }
	mirvo_stream *stream() const { return stream_; }

	bool next_frame() override
	{
		mirvo_frame *frame = mirvo_get_frame(stream_);
		mirvo_frame_free(frame);
		return frame != nullptr;
	}

private:
	mirvo_stream *stream_ = nullptr;
};

class TimedLibraryClient : public LibraryClient {
public:
	TimedLibraryClient(const std::string &path, const char *media_type, const std::string &props,
	                   bool event_loop)
	    : LibraryClient(path, media_type, props), event_loop_(event_loop)
	{
	}

	bool next_frame() override
	{
		mirvo_frame *frame = nullptr;
		if (event_loop_) {
			frame = mirvo_get_frame_timeout(stream(), 0);
			if (!frame) {
				pollfd readable{mirvo_get_stream_fd(stream()), POLLIN, 0};
				// A result of 0 (nothing within 1000 ms) or -1 (an error, or a signal) counts as a
				// failed frame.
				if (::poll(&readable, 1, 1000) != 1)
					return false;
				// Readable means only that some bytes or a hang-up are there, so this call needs
				// its own time-out and may still return null.
				frame = mirvo_get_frame_timeout(stream(), 1000);
			}
		} else {
			frame = mirvo_get_frame_timeout(stream(), 1000);
		}
		mirvo_frame_free(frame);
		return frame != nullptr;
	}

private:
	bool event_loop_;
};

} // namespace

ClientFactory library_client(const std::string &path, const char *media_type,
                             const std::string &props)
{
	return factory<LibraryClient>(path, media_type, props);
}

ClientFactory timed_library_client(const std::string &path, const char *media_type,
                                   const std::string &props, bool event_loop)
{
	return factory<TimedLibraryClient>(path, media_type, props, event_loop);
}

} // namespace mirvo::bench
