// SPDX-License-Identifier: MIT
#include "src/query/resolutions.h"

namespace mirvo::query {
namespace {

// The resolution-list library's selectors.
constexpr int kAllResolutions = 3;
constexpr int kOptimalResolutions = 7;

} // namespace

char *get_resolutions_list(uint32_t channel) noexcept
{
	return get_resolutions_string(channel, kAllResolutions);
}

char *get_optimal_resolutions_list(uint32_t channel) noexcept
{
	return get_resolutions_string(channel, kOptimalResolutions);
}

} // namespace mirvo::query
