/* SPDX-License-Identifier: MIT */
#pragma once

#include "src/glib_ptr.h"

#include <cstdint>

namespace mirvo::stream {

enum class MediaType { kJpeg, kH264, kRaw };

// The media type named by `text` (exact, case-sensitive), or false.
bool parse_media_type(const char *text, MediaType *type) noexcept;

// The value of "sdk_burst-length" as the daemon reads it: 1 when the key is
// absent or its value has no digits, 0 for an empty value at the very end.
int32_t parse_burst_length(const char *props) noexcept;

// Whether the value of the first "sdk_format" starts with Y800 (any case).
bool parse_aligned_rows(const char *props) noexcept;

// The property string in the daemon's vocabulary (a new string), or NULL
// when its memory cannot be had.
GCharPtr rewrite_properties(MediaType type, const char *props) noexcept;

} // namespace mirvo::stream
