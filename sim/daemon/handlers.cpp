// SPDX-License-Identifier: MIT
#include "sim/daemon/handlers.h"

#include "sim/daemon/messages.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace mirvo::sim {

// Builds the closures a session script is made of: some answer the open line, some turn a PULL
// number into a frame message, some put that message on the wire. The pull handlers send nothing
// themselves but go through Session::deliver(), which calls the script's delivery handler, so the
// two kinds combine freely. A false from a send or wait is passed on and ends the session.
OpenHandler reply(std::string reply)
{
	return [reply = std::move(reply)](Session &session, const std::string &) {
		return session.send(reply);
	};
}

OpenHandler reply_then_hang_up(std::string reply)
{
	return [reply = std::move(reply)](Session &session, const std::string &) {
		session.send(reply);
		return false;
	};
}

OpenHandler reply_after(std::chrono::milliseconds delay, std::string reply)
{
	return [delay, reply = std::move(reply)](Session &session, const std::string &) {
		return session.pause(delay) && session.send(reply);
	};
}

OpenHandler accept()
{
	return reply(ok_reply());
}

PullHandler numbered_frames()
{
	return [](Session &session, uint32_t n) {
		// The payload byte keeps only the low 8 bits of n, so frame 256 is filled with 0 again
		// while its timestamp stays 256.
		return session.deliver(frame_message({.size = 16, .timestamp = n, .width = 16, .height = 1},
		                                     std::string(16, char(n))),
		                       n);
	};
}

PullHandler frames(std::function<std::string(uint32_t n)> message)
{
	return [message = std::move(message)](Session &session, uint32_t n) {
		return session.deliver(message(n), n);
	};
}

PullHandler prebuilt(std::vector<std::string> messages)
{
	// Shared, so that copying the script for a session copies a pointer, not the messages.
	auto shared = std::make_shared<const std::vector<std::string>>(std::move(messages));
	return [shared](Session &session, uint32_t n) {
		return session.deliver((*shared)[n % shared->size()], n);
	};
}

DeliveryHandler whole()
{
	return [](Session &session, std::string_view message, uint32_t) {
		return session.send(message);
	};
}

DeliveryHandler stall_at(std::vector<Stall> stalls)
{
	// Offsets must rise, or `stall.offset - sent` below would wrap around.
	std::stable_sort(stalls.begin(), stalls.end(),
	                 [](const Stall &a, const Stall &b) { return a.offset < b.offset; });
	return [stalls = std::move(stalls)](Session &session, std::string_view message, uint32_t n) {
		std::size_t sent = 0;
		for (const Stall &stall : stalls) {
			if (stall.frame != n || stall.offset > message.size())
				continue;
			// Stalls at 4 and 10 of 16 bytes send 4, wait, send 6, wait, then send the last 6.
			if (!session.send(message.substr(sent, stall.offset - sent)) ||
			    !session.pause(stall.length))
				return false;
			sent = stall.offset;
		}
		return session.send(message.substr(sent));
	};
}

DeliveryHandler hang_up_after(std::size_t bytes, DeliveryHandler send)
{
	// Each session runs on a copy of its script, so `left` counts for one
	// session.
	return [left = bytes, send = std::move(send)](Session &session, std::string_view message,
	                                              uint32_t n) mutable {
		const std::string_view part = message.substr(0, left);
		if (!send(session, part, n))
			return false;
		left -= part.size();
		// With 100 bytes allowed and 40-byte messages, the third is cut to 20 and ends the
		// session; with 80, the second goes out whole and ends it.
		return part.size() == message.size() && left > 0;
	};
}

} // namespace mirvo::sim
