// SPDX-License-Identifier: MIT
// The item splitter of property strings that the stand-ins and the element
// read with. Catches an empty item handed out (of "&&" or a trailing '&'), a
// value cut at its second '=', an item without '=' lost or given a value,
// and a key found inside another key as the library's own search finds it.
#include "peers/daemon_properties.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirvo::daemon {
namespace {

struct SplitCase {
	const char *name;
	const char *props;
	// Each item as [key] or [key][value], the second when it has an '='.
	const char *items;
	MIRVO_PRINT_AS_NAME(SplitCase)
};

const SplitCase kSplitCases[] = {
	{"Empty", "", ""},
	{"Items", "resolution=640x480&fps=15", "[resolution][640x480][fps][15]"},
	{"EmptyItemsLeftOut", "&a=1&&b=2&", "[a][1][b][2]"},
	{"OnlyAmpersands", "&&", ""},
	{"NoEquals", "flag&a=1", "[flag][a][1]"},
	{"EmptyValue", "a=&b", "[a][][b]"},
	{"EqualsInValue", "a=b=c", "[a][b=c]"},
	{"EmptyKey", "=v", "[][v]"},
	{"RepeatedKeysKept", "a=1&a=2", "[a][1][a][2]"},
};

class SplitItems : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitItems, EachNonEmptyItemInOrder)
{
	std::string items;
	for (const PropertyItem &item : PropertyItems(GetParam().props)) {
		items += "[" + std::string(item.key) + "]";
		if (item.has_value)
			items += "[" + std::string(item.value) + "]";
		// The item as written, for a caller that passes it on unchanged.
		EXPECT_EQ(item.text, item.has_value ? std::string(item.key) + "=" + std::string(item.value)
		                                    : std::string(item.key));
	}
	EXPECT_EQ(items, GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(Props, SplitItems, ::testing::ValuesIn(kSplitCases),
                         mirvo::test::CaseName());

struct ValueCase {
	const char *name;
	const char *props;
	const char *key;
	std::optional<std::string> value;
	MIRVO_PRINT_AS_NAME(ValueCase)
};

const ValueCase kValueCases[] = {
	{"Absent", "a=1", "fps", std::nullopt},
	{"Found", "resolution=640x480&fps=15", "fps", "15"},
	{"FirstOfRepeatedKey", "fps=5&fps=30", "fps", "5"},
	{"EmptyValueIsAValue", "fps=&fps=30", "fps", ""},
	{"ItemWithoutEqualsSkipped", "fps&fps=30", "fps", "30"},
	{"WholeKeyOnly", "xfps=5&fpsx=6", "fps", std::nullopt},
	{"NotInsideAValue", "a=fps=5", "fps", std::nullopt},
};

class PropertyValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PropertyValue, FirstItemOfTheKeyWithAValue)
{
	std::optional<std::string_view> value = property_value(GetParam().props, GetParam().key);
	EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Props, PropertyValue, ::testing::ValuesIn(kValueCases),
                         mirvo::test::CaseName());

} // namespace
} // namespace mirvo::daemon
