// SPDX-License-Identifier: MIT
#include "sim/daemon/messages.h"

namespace mirvo::sim {

// Builds messages as byte strings: an open reply zero-filled to full length before its text is
// written in, and a header's raw bytes followed by payload.
std::string ok_reply()
{
	std::string reply(daemon::kOpenReplyLength, '\0');
	reply.replace(0, sizeof(daemon::kOpenAccepted) - 1, daemon::kOpenAccepted);
	return reply;
}

std::string frame_message(const daemon::frame_header &header, const std::string &payload)
{
	return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + payload;
}

} // namespace mirvo::sim
