/* SPDX-License-Identifier: MIT */
#pragma once

#include <cstdint>
#include <cstring>

namespace mirvo::stream {

// Copies the n < 16 bytes of a row's tail with at most four loads and
// stores; n is the same for every row of a frame, so the branches predict.
inline void copy_tail(unsigned char *to, const unsigned char *from, uint32_t n) noexcept
{
	if (n >= 8) {
		uint64_t head, last;
		std::memcpy(&head, from, 8);
		std::memcpy(&last, from + n - 8, 8);
		std::memcpy(to, &head, 8);
		std::memcpy(to + n - 8, &last, 8);
	} else if (n >= 4) {
		uint32_t head, last;
		std::memcpy(&head, from, 4);
		std::memcpy(&last, from + n - 4, 4);
		std::memcpy(to, &head, 4);
		std::memcpy(to + n - 4, &last, 4);
	} else if (n > 0) {
		to[0] = from[0];
		to[n / 2] = from[n / 2];
		to[n - 1] = from[n - 1];
	}
}

} // namespace mirvo::stream
