// SPDX-License-Identifier: MIT
#include "sim/daemon/messages.h"

#include "peers/daemon_protocol.h"

namespace mirvo::sim {

// Builds the bytes of the open reply and of frame messages from the constants and the header
// struct of the daemon protocol.
std::string ok_reply()
{
	std::string reply(daemon::kOpenReplyLength, '\0');
	// Writes the marker without its terminating NUL, leaving the reply's length unchanged.
	reply.replace(0, sizeof(daemon::kOpenAccepted) - 1, daemon::kOpenAccepted);
	return reply;
}

std::string frame_message(uint32_t size, uint64_t timestamp, uint32_t width, uint32_t height,
                          const std::string &payload)
{
	daemon::frame_header header{};
	header.size = size;
	header.timestamp = timestamp;
	header.width = width;
	header.height = height;
	return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + payload;
}

} // namespace mirvo::sim
