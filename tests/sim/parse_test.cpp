// SPDX-License-Identifier: MIT
// The simulator's readers of numbers, resolutions and times, on the edges
// of what they take: a sign, blanks or a wrapped overflow taken as a number,
// a limit off by one, a side that fits 64 bits but not 32, or a time rounded
// the wrong way would let a camera file or a control command through that
// the simulator then serves wrongly.
#include "sim/simulator/parse.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using mirvo::sim::Milliseconds;

// A row with ok false carries 0 as its value, and the test does not compare that 0 with anything.
struct CountCase {
	const char *name;
	const char *text;
	uint64_t max;
	bool ok;
	uint64_t value;
	MIRVO_PRINT_AS_NAME(CountCase)
};

// The limit itself is accepted: with max 10, "10" passes and "11" does not. Minus and Overflow use
// UINT64_MAX as the limit so that it cannot hide a wrap: -1 wrapped to 64 bits is UINT64_MAX and
// 18446744073709551616 wraps to 0, both within it.
const CountCase kCounts[] = {
	{"Zero", "0", 10, true, 0},
	{"AtTheLimit", "10", 10, true, 10},
	{"OverTheLimit", "11", 10, false, 0},
	{"LeadingZeros", "007", 10, true, 7},
	{"Empty", "", 10, false, 0},
	{"Plus", "+1", 10, false, 0},
	{"Minus", "-1", UINT64_MAX, false, 0},
	{"LeadingBlank", " 1", 10, false, 0},
	{"TrailingBlank", "1 ", 10, false, 0},
	{"TrailingLetter", "1x", 10, false, 0},
	{"Largest", "18446744073709551615", UINT64_MAX, true, UINT64_MAX},
	{"Overflow", "18446744073709551616", UINT64_MAX, false, 0},
};

// The instantiation registers these as Sim/Count, so the plain TEST below can use the suite name
// Count as well.
class Count : public ::testing::TestWithParam<CountCase> {};

TEST_P(Count, ReadsDigitsOnlyUpToTheLimit)
{
	const CountCase &c = GetParam();
	// No row expects 12345, so both a write on refusal and a missing write on success show up.
	uint64_t value = 12345;
	EXPECT_EQ(mirvo::sim::parse_count(c.text, c.max, &value), c.ok);
	EXPECT_EQ(value, c.ok ? c.value : 12345u) << "a refused text leaves the value alone";
}

INSTANTIATE_TEST_SUITE_P(Sim, Count, ::testing::ValuesIn(kCounts), mirvo::test::CaseName());

TEST(Count, NoTextIsNoNumber)
{
	uint64_t value;
	// Only the return value counts here; value stays uninitialized and must not be read.
	EXPECT_FALSE(mirvo::sim::parse_count(static_cast<const char *>(nullptr), 10, &value));
}

struct ResolutionCase {
	const char *name;
	const char *text;
	// Inclusive, and applied to width and height separately.
	uint32_t largest;
	bool ok;
	uint32_t width, height;
	MIRVO_PRINT_AS_NAME(ResolutionCase)
};

// 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and pass as a width, so the limit has to be
// checked before narrowing. OtherLimit shows that the caller's limit counts, as 100 is well below
// kLargestSide.
const ResolutionCase kResolutions[] = {
	{"Plain", "640x480", mirvo::sim::kLargestSide, true, 640, 480},
	{"Largest", "16384x16384", mirvo::sim::kLargestSide, true, 16384, 16384},
	{"WidthTooLarge", "16385x1", mirvo::sim::kLargestSide, false, 0, 0},
	{"HeightTooLarge", "1x16385", mirvo::sim::kLargestSide, false, 0, 0},
	{"OtherLimit", "100x100", 99, false, 0, 0},
	{"WrapsIn32Bits", "4294967297x1", UINT32_MAX, false, 0, 0},
	{"ZeroWidth", "0x480", mirvo::sim::kLargestSide, false, 0, 0},
	{"ZeroHeight", "640x0", mirvo::sim::kLargestSide, false, 0, 0},
	{"NoWidth", "x480", mirvo::sim::kLargestSide, false, 0, 0},
	{"NoHeight", "640x", mirvo::sim::kLargestSide, false, 0, 0},
	{"CapitalX", "640X480", mirvo::sim::kLargestSide, false, 0, 0},
	{"ThreeSides", "640x480x2", mirvo::sim::kLargestSide, false, 0, 0},
	{"Blank", "640x 480", mirvo::sim::kLargestSide, false, 0, 0},
};

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, TakesBothSidesWithinTheLimit)
{
	const ResolutionCase &c = GetParam();
	uint32_t width = 0, height = 0;
	EXPECT_EQ(mirvo::sim::parse_resolution(c.text, &width, &height, c.largest), c.ok);
	// What a refused text leaves in width and height is not checked.
	if (c.ok) {
		EXPECT_EQ(width, c.width);
		EXPECT_EQ(height, c.height);
	}
}

INSTANTIATE_TEST_SUITE_P(Sim, Resolution, ::testing::ValuesIn(kResolutions),
                         mirvo::test::CaseName());

struct DurationCase {
	const char *name;
	const char *text;
	bool ok;
	int64_t ms;
	// Whole seconds are shown in s, anything else in ms: 5000 gives "5s", 1500 gives "1500ms".
	const char *shown;  // format_duration of it
	bool beyond = false;  // a time, but longer than the longest taken
	MIRVO_PRINT_AS_NAME(DurationCase)
};

// Fractions round to the nearest millisecond, half upwards: 0.4 ms becomes 0, 0.5 ms becomes 1.
// The longest time taken is 86400 s, or 86400000 ms. FarMoreThanADay has more seconds than 64 bits
// hold, yet must still be reported as too long, not as malformed.
const DurationCase kDurations[] = {
	{"Seconds", "5s", true, 5000, "5s"},
	{"Fraction", "1.5s", true, 1500, "1500ms"},
	{"Milliseconds", "200ms", true, 200, "200ms"},
	{"Nothing", "0s", true, 0, "0s"},
	{"RoundedDown", "0.0004s", true, 0, "0s"},
	{"RoundedUp", "0.0005s", true, 1, "1ms"},
	{"ADay", "86400s", true, 86400000, "86400s"},
	{"MoreThanADay", "86401s", false, 0, "", true},
	{"MoreThanADayInMs", "86400001ms", false, 0, "", true},
	{"FarMoreThanADay", "99999999999999999999.5s", false, 0, "", true},
	{"NoUnit", "5", false, 0, ""},
	{"OtherUnit", "5m", false, 0, ""},
	{"NoNumber", "s", false, 0, ""},
	{"NoNumberMs", "ms", false, 0, ""},
	{"Negative", "-1s", false, 0, ""},
	{"Plus", "+1s", false, 0, ""},
	{"BareFraction", ".5s", false, 0, ""},
	{"Exponent", "1e3s", false, 0, ""},
	{"TwoPoints", "1.2.3s", false, 0, ""},
	{"Blank", "5 s", false, 0, ""},
};

class Duration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Duration, ReadsSecondsOrMillisecondsUpToADay)
{
	const DurationCase &c = GetParam();
	// Starts at -1 because 0 is a valid result: "0s" has to be written to pass.
	Milliseconds value{-1};
	// Starts as the opposite of what is expected, so parse_duration must set it for every text,
	// accepted or malformed ones included.
	bool beyond = !c.beyond;
	EXPECT_EQ(mirvo::sim::parse_duration(c.text, &value, &beyond), c.ok);
	EXPECT_EQ(beyond, c.beyond);
	if (c.ok) {
		EXPECT_EQ(value.count(), c.ms);
		EXPECT_EQ(mirvo::sim::format_duration(value), c.shown);
	}
}

INSTANTIATE_TEST_SUITE_P(Sim, Duration, ::testing::ValuesIn(kDurations), mirvo::test::CaseName());

} // namespace
