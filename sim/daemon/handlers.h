/* SPDX-License-Identifier: MIT */
#pragma once

// The stand-in's stock handlers, one behaviour of a session each, from which
// a test's script is made (sim/daemon/session_script.h).

#include "sim/daemon/session.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirvo::sim {

// The open reply.

// Sends `reply` (which may be empty, shorter than 16 bytes or not start
// with "OK") and goes on serving the session.
OpenHandler reply(std::string reply);
// Sends `reply`, then hangs up.
OpenHandler reply_then_hang_up(std::string reply);
// Waits `delay`, then sends `reply`; a wait that the client or the stand-in
// ends hangs up.
OpenHandler reply_after(std::chrono::milliseconds delay, std::string reply);
// Sends ok_reply().
OpenHandler accept();

// What a PULL answers.

// Frame message n is a 16-byte plain frame whose bytes and timestamp are n.
PullHandler numbered_frames();
// Frame message n is `message(n)`.
PullHandler frames(std::function<std::string(uint32_t n)> message);
// Frame message n is messages[n % size()] as it stands, with nothing built
// or copied per frame (for measurements); `messages` is not empty.
PullHandler prebuilt(std::vector<std::string> messages);

// How frame messages go out.

// Each message in one send.
DeliveryHandler whole();

// A stall: before the stand-in sends byte `offset` of the frame message for
// PULL number `frame` (from 0), it waits `length`. A stall ends early when
// the stand-in stops or the client hangs up, which ends the session.
struct Stall {
	uint32_t frame;
	std::size_t offset;
	std::chrono::milliseconds length;
};
// Each message as whole() sends it, with the stalls given, in any order.
DeliveryHandler stall_at(std::vector<Stall> stalls);
// Hangs up once `bytes` bytes of frame messages have gone out in the
// session, in the middle of a message if need be; the bytes go out by
// `send`.
DeliveryHandler hang_up_after(std::size_t bytes, DeliveryHandler send = whole());

} // namespace mirvo::sim
