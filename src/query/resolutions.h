/* SPDX-License-Identifier: MIT */
#pragma once

#include <cstdint>

namespace mirvo::query {

// Both forward the caller's argument unchanged and return the result as it
// comes; the library neither reads nor releases it.
char *get_resolutions_list(uint32_t channel) noexcept;
char *get_optimal_resolutions_list(uint32_t channel) noexcept;

} // namespace mirvo::query
