// SPDX-License-Identifier: MIT
// Built with -ffp-contract=off: the figures must come out of single-precision
// division alone, the same on every architecture.
#include "src/native/native_session.h"

namespace mirvo::native {

int32_t frame_period_from_framerate(int32_t framerate) noexcept
{
	// volatile keeps each step a float in memory, so neither excess precision
	// nor a fused operation can change the last digit.
	volatile float rate = static_cast<float>(framerate);
	if (rate == 0.0f)
		return 0;
	volatile float per_ms = rate / 1000.0f;
	volatile float period = 1000000.0f / per_ms;
	// Truncated toward zero; |period| is at most 1e9 for any 32-bit framerate.
	return static_cast<int32_t>(period);
}

} // namespace mirvo::native
