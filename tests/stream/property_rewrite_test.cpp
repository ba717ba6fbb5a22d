// SPDX-License-Identifier: MIT
// The two options the library reads from the property string itself. These
// are internals (linked from the library's objects), checked by table because
// their rules are easy to get subtly wrong.
#include "src/stream/property_rewrite.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace mirvo::stream {
namespace {

// Runs two tables of property strings through parse_burst_length and parse_aligned_rows and
// compares each result with the row's expected value. GoogleTest turns each row into a test of its
// own, named by the row's `name`, so names must be unique within a table and hold only letters,
// digits and underscores.
struct BurstCase {
	const char *name;
	const char *props;
	int32_t burst_length;
	MIRVO_PRINT_AS_NAME(BurstCase)
};

const BurstCase kBurstCases[] = {
	{"Absent", "a=1", 1},
	{"Plain", "sdk_burst-length=3", 3},
	{"TrailingJunkIgnored", "sdk_burst-length=5x", 5},
	{"FollowedByItem", "sdk_burst-length=7&a=1", 7},
	{"BlankAndSign", "sdk_burst-length= -3", -3},
	{"EmptyAtEnd", "a=1&sdk_burst-length=", 0},
	{"EmptyBeforeItem", "sdk_burst-length=&a=1", 1},
	{"NoDigits", "sdk_burst-length=abc", 1},
	{"LoneSign", "sdk_burst-length=-", 1},
	{"LoneBlank", "sdk_burst-length= ", 1},
	{"NoEqualsAnywhere", "sdk_burst-length", 1},
	{"FirstEqualsLaterInString", "sdk_burst-length&a=4", 4},
	{"FirstOccurrenceCounts", "sdk_burst-length=2&sdk_burst-length=9", 2},
	// The key is searched for in the whole text, not matched item by item.
	{"InsideLongerKey", "xsdk_burst-length=3", 3},
	{"SaturatesHigh", "sdk_burst-length=99999999999", INT32_MAX},
	{"SaturatesLow", "sdk_burst-length=-99999999999", INT32_MIN},
};

class BurstLength : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstLength, ParsedLikeStrtol)
{
	EXPECT_EQ(parse_burst_length(GetParam().props), GetParam().burst_length);
}

INSTANTIATE_TEST_SUITE_P(Props, BurstLength, ::testing::ValuesIn(kBurstCases),
                         mirvo::test::CaseName());

struct FormatCase {
	const char *name;
	const char *props;
	bool aligned_rows;
	MIRVO_PRINT_AS_NAME(FormatCase)
};

const FormatCase kFormatCases[] = {
	{"Absent", "a=1", false},
	{"Y800", "sdk_format=Y800", true},
	{"LowerCase", "sdk_format=y800", true},
	{"LongerValue", "sdk_format=Y800X", true},
	{"TooShort", "sdk_format=Y80", false},
	{"OtherFormat", "sdk_format=NV12", false},
	{"ValueEndsAtAmpersand", "sdk_format=Y8&x=Y800", false},
	{"NoEqualsTakesNextItem", "sdk_format&a=1", false},
	{"NoEqualsAnywhere", "sdk_format", false},
	{"FirstDecides", "sdk_format=Y800&sdk_format=NV12", true},
	{"FirstDecidesAgainst", "sdk_format=NV12&sdk_format=Y800", false},
	{"InsideLongerKey", "my_sdk_format=Y800", true},
};

class AlignedRows : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AlignedRows, FirstFormatValueStartsWithY800)
{
	EXPECT_EQ(parse_aligned_rows(GetParam().props), GetParam().aligned_rows);
}

INSTANTIATE_TEST_SUITE_P(Props, AlignedRows, ::testing::ValuesIn(kFormatCases),
                         mirvo::test::CaseName());

} // namespace
} // namespace mirvo::stream
