/* SPDX-License-Identifier: MIT */
#pragma once

// Every figure the benchmarks print is a median over rounds, so that one
// round the machine spent elsewhere does not move it.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace mirvo::bench {

inline double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	const std::size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace mirvo::bench
