// SPDX-License-Identifier: MIT
// The version the library reports at run time is the header's, as a number
// that orders as versions do and as text.
#include <mirvo.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Catches a library built from another header than the one installed, and
// a number and text that disagree.
TEST(Version, LibraryReportsTheHeadersVersion)
{
	EXPECT_EQ(mirvo_version(), MIRVO_VERSION_NUMBER);
	EXPECT_STREQ(mirvo_version_string(), MIRVO_EXPECTED_VERSION);
	EXPECT_EQ(std::to_string(MIRVO_VERSION_MAJOR) + "." + std::to_string(MIRVO_VERSION_MINOR) + "." +
	              std::to_string(MIRVO_VERSION_MICRO),
	          mirvo_version_string());
}

// Catches an encoding whose numbers do not order as the versions do (a
// minor of 10 below a minor of 9, a micro spilling into the minor).
TEST(Version, EncodedVersionsOrderAsVersions)
{
	const uint32_t ordered[] = {
		MIRVO_VERSION_ENCODE(0, 1, 0),  MIRVO_VERSION_ENCODE(0, 1, 255), MIRVO_VERSION_ENCODE(0, 2, 0),
		MIRVO_VERSION_ENCODE(0, 9, 1),  MIRVO_VERSION_ENCODE(0, 10, 0),  MIRVO_VERSION_ENCODE(1, 0, 0),
		MIRVO_VERSION_ENCODE(255, 0, 0),
	};
	for (size_t i = 1; i < sizeof(ordered) / sizeof(ordered[0]); ++i)
		EXPECT_LT(ordered[i - 1], ordered[i]) << "entry " << i;
}

} // namespace
