/* SPDX-License-Identifier: MIT */
#pragma once

// A client of the simulator's control socket (control_protocol.h): one
// command sent, its answer read.

#include <chrono>
#include <string>

namespace mirvo::sim::control {

// How long a whole exchange (connect, send, answer) may take: a simulator
// that is stopped or hangs, or a socket that never answers, holds its
// client no longer.
inline constexpr std::chrono::seconds kAnswerWait{10};

// A connection to the control socket at `path`: its descriptor (close-on-exec,
// blocking), or -1 with errno set (ENAMETOOLONG: a path no socket address
// holds; EAGAIN: the socket took no connection within `wait`).
int connect_to(const std::string &path, std::chrono::milliseconds wait = kAnswerWait);

struct Answer {
	enum Outcome {
		kTaken,        // the command was taken; `text` says what it does
		kRefused,      // the command was refused; `text` says why
		kBadPath,      // no socket can have that path
		kUnreachable,  // nobody listens there; `error` is the errno
		kNoAnswer,     // the connection ended before a whole answer
		kTimedOut,     // no whole answer within kAnswerWait
	};
	Outcome outcome = kNoAnswer;
	std::string text;  // the answer without its prefix and line feed
	int error = 0;
};

// Sends the command (one line, without its line feed) to the socket at
// `path` and waits for its answer, kAnswerWait at most in all.
Answer send_command(const std::string &path, const std::string &command);

} // namespace mirvo::sim::control
