/* SPDX-License-Identifier: MIT */
// Truth: the streaming daemon's socket protocol on the camera. C++: all that speaks it (library, stand-ins, benchmarks, fuzz targets) is C++.
#pragma once

// The streaming daemon's wire format: where it listens, the commands it takes
// and the messages it answers with. The library, the daemon stand-in, the
// simulator's socket redirection, the benchmarks and the fuzz targets all
// build on these definitions, so none of them can drift from the others.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mirvo::daemon {

// The daemon's Unix stream socket. Fixed by the platform.
inline constexpr char kDaemonSocketPath[] = "/var/run/kesmar/mdpsock";

// Commands are lines of ASCII text ending in one line feed. The open command
// is "OPEN <source> <properties>\n"; the daemon reads it into a buffer of
// kOpenCommandBuffer bytes, so it can be at most one byte shorter.
inline constexpr char kOpenCommandFormat[] = "OPEN %s %s\n";
inline constexpr std::size_t kOpenCommandBuffer = 1024;
inline constexpr char kPullCommand[] = "PULL\n";
inline constexpr char kCloseCommand[] = "CLOSE\n";

// The daemon answers the open command with a block of this many bytes; the
// session is accepted when it begins with kOpenAccepted. The rest is padding
// that carries nothing.
inline constexpr std::size_t kOpenReplyLength = 16;
inline constexpr char kOpenAccepted[] = "OK";

// Each PULL is answered with one frame message: this header, then `size`
// bytes of payload. Fields are in host byte order (the daemon runs on the
// same machine); the second word carries nothing the library uses. Every
// field is zero unless named, so that a message is built by naming the
// fields it sets: frame_header{.size = 16, .width = 4, .height = 4}.
struct frame_header {
	uint32_t size = 0;       // payload bytes that follow the header
	uint32_t reserved = 0;
	uint64_t timestamp = 0;  // passed to the caller unchanged
	uint32_t width = 0;
	uint32_t height = 0;
};

static_assert(sizeof(frame_header) == 24);
static_assert(offsetof(frame_header, size) == 0);
static_assert(offsetof(frame_header, reserved) == 4);
static_assert(offsetof(frame_header, timestamp) == 8);
static_assert(offsetof(frame_header, width) == 16);
static_assert(offsetof(frame_header, height) == 20);
static_assert(std::is_trivially_copyable_v<frame_header>);

} // namespace mirvo::daemon
