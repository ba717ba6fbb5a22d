/* SPDX-License-Identifier: MIT */
#pragma once

// The daemon's messages as the stand-in sends them.

#include "peers/daemon_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirvo::sim {

// The 16-byte reply that accepts a session: "OK" padded with NUL bytes.
std::string ok_reply();

// A frame message: `header` in host byte order, then `payload`. The header
// goes out as given, its size included, so that a message can announce
// more or less payload than follows. Name the fields:
//   frame_message({.size = 16, .timestamp = 7, .width = 4, .height = 4}, payload)
std::string frame_message(const daemon::frame_header &header, const std::string &payload);

// Where byte `n` of a frame message's payload is, counted from the start of
// the message: past the header, whatever its size.
constexpr std::size_t payload_offset(std::size_t n)
{
	return sizeof(daemon::frame_header) + n;
}

} // namespace mirvo::sim
