// SPDX-License-Identifier: MIT
#include "src/query/resolutions.h"

#include "peers/resolution_library.h"

namespace mirvo::query {

// Each function passes its channel to the same library call, and only the constant chosen here
// tells the lists apart.
char *get_resolutions_list(uint32_t channel) noexcept
{
	return get_resolutions_string(channel, MIRVO_RESOLUTIONS_ALL);
}

char *get_optimal_resolutions_list(uint32_t channel) noexcept
{
	return get_resolutions_string(channel, MIRVO_RESOLUTIONS_OPTIMAL);
}

} // namespace mirvo::query
