/* SPDX-License-Identifier: MIT */
#pragma once

// A stand-in for the platform streaming daemon: a Unix stream socket server
// that speaks the daemon's session protocol. Each connection is served by its
// own thread according to the script in force when it was accepted, and every
// byte the client sent is recorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::sim {

// The 16-byte reply that accepts a session: "OK" padded with NUL bytes.
std::string ok_reply();

// A frame message: the 24-byte header in host byte order, then the payload.
std::string frame_message(uint32_t size, uint64_t timestamp, uint32_t width, uint32_t height,
                          const std::string &payload);

// Sends all of `length` bytes, waiting as long as it takes; false once the
// peer has gone. Never raises SIGPIPE.
bool send_bytes(int fd, const char *data, std::size_t length);

struct SessionRecord;

// A stall of the stand-in: before it sends byte `offset` of the frame message
// for PULL number `frame` (from 0), it waits `length`. A stall ends early
// when the stand-in stops or the client hangs up, which ends the session.
struct Stall {
	uint32_t frame;
	std::size_t offset;
	std::chrono::milliseconds length;
};

struct SessionScript {
	// Called in the session's thread with the open command's line (without
	// its line feed) before the reply goes out; may change the rest of this
	// session's script to answer what was asked for.
	std::function<void(const std::string &open_line, SessionScript *session)> on_open;
	// Sent once the OPEN line has arrived; may be shorter than 16 bytes or
	// not start with "OK".
	std::string open_reply = ok_reply();
	// Waited before the open reply goes out (a stall as above).
	std::chrono::milliseconds open_reply_delay{0};
	// Close the connection right after the open reply.
	bool hang_up_after_reply = false;
	// The frame message sent for the n-th PULL of the session (n from 0).
	// Unset: a 16-byte plain frame whose bytes are n.
	std::function<std::string(uint32_t n)> frame;
	// When set (and not empty), takes the place of `frame`: the n-th PULL is
	// answered with prebuilt[n % size()] as it stands, in one send, with
	// nothing built or copied per frame. For measurements.
	std::shared_ptr<const std::vector<std::string>> prebuilt;
	// Close the connection once this many bytes of frame messages have
	// been sent in the session, in the middle of a message if need be.
	std::size_t hang_up_after_frame_bytes = std::numeric_limits<std::size_t>::max();
	// Stalls inside the frame messages, in any order.
	std::vector<Stall> stalls;
	// When set, sends each frame message itself in place of the above (for
	// pacing and faults); false hangs up the session.
	std::function<bool(int fd, const std::string &message, uint32_t n)> deliver;
	// A name on_open may give the session, by which hang_up() picks it.
	std::string tag;
	// Called in the session's thread once the session has ended, with its
	// record.
	std::function<void(const SessionRecord &record)> on_end;
};

struct SessionRecord {
	std::string received;  // every byte the client sent, in order
	uint32_t pulls = 0;    // PULL commands answered
	bool closed_by_client = false;  // CLOSE seen
	bool hung_up_by_daemon = false;  // the script (or a failed send) ended it
	bool daemon_stopped = false;     // stop() ended it
};

class FakeDaemon {
public:
	explicit FakeDaemon(std::string socket_path);
	~FakeDaemon();
	FakeDaemon(const FakeDaemon &) = delete;
	FakeDaemon &operator=(const FakeDaemon &) = delete;

	// Binds and listens at the socket path and starts serving. False (with
	// errno set) if the socket could not be set up.
	bool start();
	// Stops accepting, hangs up every session and joins all threads.
	void stop();

	// Applies to sessions accepted from now on.
	void set_script(SessionScript script);

	// Hangs up the sessions in progress tagged `tag`, every one for an empty
	// tag; their threads see the end of their connection.
	void hang_up(const std::string &tag);

	// Waits until `count` sessions have ended (the client closed or the
	// script hung up). False on time-out.
	bool wait_sessions(std::size_t count,
	                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
	// Records of the ended sessions, in the order they ended.
	std::vector<SessionRecord> sessions() const;
	std::size_t sessions_accepted() const;

	const std::string &path() const { return path_; }

private:
	void accept_loop();
	void serve(int fd, SessionScript script);
	// Waits `length` unless the stand-in stops or the client hangs up
	// first; false then.
	bool stall(int fd, std::chrono::milliseconds length);
	// Sends `length` bytes of frame message `frame`, stalling where the
	// script says. False when the client went or the stand-in stops.
	bool send_frame_bytes(int fd, const SessionScript &script, uint32_t frame, const char *data,
	                      std::size_t length);

	std::string path_;
	int listen_fd_ = -1;
	int wake_pipe_[2] = {-1, -1};
	std::thread acceptor_;

	mutable std::mutex mutex_;
	std::condition_variable ended_;
	SessionScript script_;
	std::vector<std::thread> workers_;
	std::vector<std::thread::id> finished_;  // workers whose session has ended
	struct LiveSession {
		int fd;
		std::string tag;
		bool hung_up = false;  // by hang_up()
	};
	std::vector<LiveSession> live_;
	std::vector<SessionRecord> records_;
	std::size_t accepted_ = 0;
	std::atomic<bool> stopping_{false};
};

} // namespace mirvo::sim
