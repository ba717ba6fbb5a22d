/* SPDX-License-Identifier: MIT */
#pragma once

// The daemon's messages as the stand-in sends them.

#include <cstdint>
#include <string>

namespace mirvo::sim {

// The 16-byte reply that accepts a session: "OK" padded with NUL bytes.
std::string ok_reply();

// A frame message: the 24-byte header in host byte order, then the payload.
std::string frame_message(uint32_t size, uint64_t timestamp, uint32_t width, uint32_t height,
                          const std::string &payload);

} // namespace mirvo::sim
