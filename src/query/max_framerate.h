/* SPDX-License-Identifier: MIT */
#pragma once

#include "src/query/bus_call.h"

#include <cstdint>

namespace mirvo::query {

// The maximum framerate of `channel` (counted from 1) as the image control
// service reports it, or as the video control service does when that read
// fails; 0 when it cannot be read. Used by the native session as well.
int32_t get_max_framerate(uint32_t channel) noexcept;

// The same through `bus`.
int32_t read_max_framerate(BusCall &bus, uint32_t channel) noexcept;

} // namespace mirvo::query
