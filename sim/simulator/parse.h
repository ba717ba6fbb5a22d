/* SPDX-License-Identifier: MIT */
#pragma once

// The numbers, sizes and times of the simulator's inputs (camera files,
// control commands, the daemon's open properties), each read one way.

#include <chrono>
#include <cstdint>
#include <string>

namespace mirvo::sim {

using Milliseconds = std::chrono::milliseconds;

// A whole number in 0..max written in decimal digits only, all of `text`
// (no sign, no blanks). False for nullptr.
bool parse_count(const char *text, uint64_t max, uint64_t *value);
inline bool parse_count(const std::string &text, uint64_t max, uint64_t *value)
{
	return parse_count(text.c_str(), max, value);
}

// The largest side of a picture the camera file and the daemon's opens take.
constexpr uint32_t kLargestSide = 16384;

// "WIDTHxHEIGHT", both in 1..largest.
bool parse_resolution(const char *text, uint32_t *width, uint32_t *height,
                      uint32_t largest = kLargestSide);

// The longest time a fault's start, lasts or delay takes.
constexpr Milliseconds kLongestTime{24 * 3600 * 1000};

// "5s", "1.5s", "200ms": a time of at most kLongestTime, in whole
// milliseconds (rounded). A time written so but longer sets `*beyond`, so
// that its message can say what is wrong with it.
bool parse_duration(const std::string &text, Milliseconds *value, bool *beyond = nullptr);
// The limit in a message's words: "at most 1 day (86400s)".
std::string longest_time_text();
// The time as parse_duration reads it: "3s", "1500ms".
std::string format_duration(Milliseconds value);

} // namespace mirvo::sim
