// SPDX-License-Identifier: MIT
// Every test of the program runs against its own private system bus, with
// GStreamer set up to know no plugin but the one of this build and to keep
// its registry in a folder of its own.
#include "tests/support/daemon_fixture.h"
#include "tests/support/system_bus.h"

#include <gst/gst.h>

#include <memory>

namespace {

class GstEnvironment : public ::testing::Environment {
public:
	void SetUp() override
	{
		dir_ = std::make_unique<mirvo::test::TempDir>();
		ASSERT_FALSE(dir_->path().empty());
		std::string registry = dir_->path() + "/registry.bin";
		g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", TRUE);
		g_setenv("GST_PLUGIN_PATH_1_0", MIRVO_GST_PLUGIN_DIR, TRUE);
		g_setenv("GST_REGISTRY_1_0", registry.c_str(), TRUE);
		// The registry is built in this process: no plugin scanner program
		// (which qemu-mipsel could not start as a child).
		g_setenv("GST_REGISTRY_FORK", "no", TRUE);
		GError *error = nullptr;
		ASSERT_TRUE(gst_init_check(nullptr, nullptr, &error)) << error->message;
		GstElementFactory *factory = gst_element_factory_find("mirvosrc");
		ASSERT_NE(factory, nullptr) << "no mirvosrc in " << MIRVO_GST_PLUGIN_DIR;
		gst_object_unref(factory);
	}

	void TearDown() override
	{
		gst_deinit();
		dir_.reset();
	}

private:
	std::unique_ptr<mirvo::test::TempDir> dir_;
};

// In this order: the bus address is set before GStreamer starts a thread.
[[maybe_unused]] ::testing::Environment *const kSystemBus =
	::testing::AddGlobalTestEnvironment(new mirvo::test::SystemBus());
[[maybe_unused]] ::testing::Environment *const kGstreamer =
	::testing::AddGlobalTestEnvironment(new GstEnvironment());

} // namespace
