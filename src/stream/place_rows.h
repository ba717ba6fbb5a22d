/* SPDX-License-Identifier: MIT */
#pragma once

#include "src/stream/receive.h"

#include <cstdint>

namespace mirvo::stream {

// Receives `height` packed rows of `row_bytes` bytes from `fd` into their
// places `stride` apart from `base`, by the rule of row_placement.h for
// blocks of `block_bytes`, each row's tail left as it was. True when every
// row arrived by the deadline.
bool place_rows(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                uint32_t height, uint32_t block_bytes, Deadline deadline) noexcept;

} // namespace mirvo::stream
