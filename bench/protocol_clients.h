/* SPDX-License-Identifier: MIT */
#pragma once

// Hand-written clients of the streaming daemon's protocol, each with a
// session opened by hand on the case's socket.

#include "bench/client.h"
#include "bench/row_layouts.h"

#include <cstddef>
#include <string>

namespace mirvo::bench {

// The physical limit of the protocol: PULL, then header and payload with
// plain recv calls into one buffer that is reused for every frame, which
// holds `max_payload` bytes.
ClientFactory raw_client(const std::string &path, std::size_t max_payload);

// The library's layout by hand: a fresh 16-byte-aligned buffer per frame, as
// each frame record owns its payload, with rows of `row_bytes` placed as
// `plan` says.
ClientFactory layout_client(const std::string &path, LayoutPlan plan, std::size_t row_bytes);

} // namespace mirvo::bench
