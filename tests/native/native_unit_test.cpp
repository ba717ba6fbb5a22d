// SPDX-License-Identifier: MIT
// The arithmetic of the native session: the frame period, its place in the
// setup block, and the image buffer length.
#include "src/native/native_session.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace mirvo::native {
namespace {

// ---------------------------------------------------------------------------
// The period is worked out in single precision and truncated; the figures are
// the driver's. Catches double-precision arithmetic (15 would give 66666666),
// rounding instead of truncation, or a lost sign.

struct PeriodCase {
	const char *name;
	int32_t framerate;
	int32_t period;
	MIRVO_PRINT_AS_NAME(PeriodCase)
};

const PeriodCase kPeriodCases[] = {
	{"Rate30000", 30000, 33333},
	{"Rate25000", 25000, 40000},
	{"Rate29970", 29970, 33366},
	{"Rate15", 15, 66666668},
	{"Rate1", 1, 999999936},
	{"Rate60000", 60000, 16666},
	{"ZeroIsNoPeriod", 0, 0},
	{"NegativeRateNegativePeriod", -1, -999999936},
	{"HugeRateTruncatesToZero", INT32_MAX, 0},
	{"MostNegativeRate", INT32_MIN, 0},
};

class FramePeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(FramePeriod, SinglePrecisionTruncated)
{
	EXPECT_EQ(frame_period_from_framerate(GetParam().framerate), GetParam().period);
}

INSTANTIATE_TEST_SUITE_P(Native, FramePeriod, ::testing::ValuesIn(kPeriodCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// The period goes into the block whole below one second and split from one
// second up; the comparison is signed. Catches an unsigned comparison (a
// negative period split into seconds) or an off-by-one at 1000000.

struct SplitCase {
	const char *name;
	int32_t period;
	uint32_t seconds;
	int32_t microseconds;
	MIRVO_PRINT_AS_NAME(SplitCase)
};

const SplitCase kSplitCases[] = {
	{"Zero", 0, 0, 0},
	{"One", 1, 0, 1},
	{"JustBelowASecond", 999999, 0, 999999},
	{"OneSecond", 1000000, 1, 0},
	{"Rate15", 66666668, 66, 666668},
	{"Rate1", 999999936, 999, 999936},
	{"NegativeStaysWhole", -999999936, 0, -999999936},
};

class SetupSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SetupSplit, PeriodFieldsAndFixedFields)
{
	const SplitCase &c = GetParam();
	driver::vidstream_setup setup;
	std::memset(&setup, 0xA5, sizeof(setup));
	fill_setup(&setup, 100, 60, c.period);

	driver::vidstream_setup expected;
	std::memset(&expected, 0, sizeof(expected));
	expected.kind = 2;
	expected.enabled = 1;
	expected.width = 100;
	expected.height = 60;
	expected.period_seconds = c.seconds;
	expected.period_microseconds = c.microseconds;
	EXPECT_EQ(std::memcmp(&setup, &expected, sizeof(setup)), 0);
	EXPECT_EQ(setup.period_seconds, c.seconds);
	EXPECT_EQ(setup.period_microseconds, c.microseconds);
}

INSTANTIATE_TEST_SUITE_P(Native, SetupSplit, ::testing::ValuesIn(kSplitCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// Both sides round up to 16, two bytes a pixel, without wrapping. Catches
// rounding down, rounding only one side, or 32-bit arithmetic (the last rows
// would wrap to a small length).

struct LengthCase {
	const char *name;
	uint32_t width;
	uint32_t height;
	uint64_t length;
	MIRVO_PRINT_AS_NAME(LengthCase)
};

const LengthCase kLengthCases[] = {
	{"Size100x60", 100, 60, 112 * 64 * 2},
	{"Exact16", 16, 16, 512},
	{"OnePixel", 1, 1, 512},
	{"Just17", 17, 16, 32 * 16 * 2},
	{"ZeroWidth", 0, 60, 0},
	{"Size1920x1080", 1920, 1080, 1920 * 1088 * 2},
	{"TwoToThe32", 65536, 32768, uint64_t{1} << 32},
	{"WidthRoundsPast32Bits", 0xFFFFFFF1u, 16, (uint64_t{1} << 32) * 16 * 2},
};

class BufferLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BufferLength, RoundedUpTo16TwoBytesAPixel)
{
	const LengthCase &c = GetParam();
	EXPECT_EQ(image_buffer_length(c.width, c.height), c.length);
}

INSTANTIATE_TEST_SUITE_P(Native, BufferLength, ::testing::ValuesIn(kLengthCases),
                         mirvo::test::CaseName());

} // namespace
} // namespace mirvo::native
