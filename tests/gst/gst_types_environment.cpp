// SPDX-License-Identifier: MIT
// GStreamer for the unit tests of the element's parts: its types (caps,
// structures, values) only, without plugins or a registry.
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class GstTypes : public ::testing::Environment {
public:
	void SetUp() override
	{
		g_setenv("GST_REGISTRY_DISABLE", "yes", TRUE);
		gst_init(nullptr, nullptr);
	}
	void TearDown() override { gst_deinit(); }
};

[[maybe_unused]] ::testing::Environment *const kGstTypes =
	::testing::AddGlobalTestEnvironment(new GstTypes());

} // namespace
