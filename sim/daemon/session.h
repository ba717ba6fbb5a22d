/* SPDX-License-Identifier: MIT */
#pragma once

// One session of the daemon stand-in as the handlers of its script see it:
// the connection, sends and waits that end with the session, and its record.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirvo::sim {

// Sends all of `length` bytes, waiting as long as it takes; false once the
// peer has gone. Never raises SIGPIPE.
bool send_bytes(int fd, const char *data, std::size_t length);

struct SessionRecord {
	std::string received;  // every byte the client sent, in order
	uint32_t pulls = 0;    // PULL commands answered
	bool closed_by_client = false;  // CLOSE seen
	bool hung_up_by_daemon = false;  // a handler (or a failed send) ended it
	bool daemon_stopped = false;     // stop() ended it
};

class Session;

// The handlers a session's script is made of, each called in the session's
// own thread. Those that return bool hang the session up with false.

// Answers the open command's line (without its line feed).
using OpenHandler = std::function<bool(Session &session, const std::string &line)>;
// Answers PULL number `n` of the session (from 0), as a rule by handing a
// frame message to Session::deliver().
using PullHandler = std::function<bool(Session &session, uint32_t n)>;
// Sends `message`, the answer to PULL number `n`, to the client.
using DeliveryHandler =
    std::function<bool(Session &session, std::string_view message, uint32_t n)>;
// Told once the session has ended, with its record.
using EndHandler = std::function<void(const SessionRecord &record)>;

class Session {
public:
	// Made by the stand-in for each connection: `fd` is the connection,
	// `wake_fd` turns readable once the stand-in stops, and `delivery` is
	// the delivery handler of the session's script.
	Session(int fd, int wake_fd, SessionRecord *record, DeliveryHandler *delivery)
		: fd_(fd), wake_fd_(wake_fd), record_(record), delivery_(delivery)
	{
	}

	// For handlers that send in their own way.
	int fd() const { return fd_; }

	// Sends `bytes` whole; false once the client has gone.
	bool send(std::string_view bytes);
	// Waits `length` unless the stand-in stops or the client hangs up
	// first; false then. Commands the client sends meanwhile wait in the
	// socket.
	bool pause(std::chrono::milliseconds length);
	// Sends frame message `n` by the script's delivery handler.
	bool deliver(std::string_view message, uint32_t n) { return (*delivery_)(*this, message, n); }

private:
	// Records what the client sent before it went, once a send or a wait
	// has seen it go.
	void take_rest();

	int fd_;
	int wake_fd_;
	SessionRecord *record_;
	DeliveryHandler *delivery_;
};

} // namespace mirvo::sim
