// SPDX-License-Identifier: MIT
// Every test of the program runs against its own private system bus.
#include "tests/support/system_bus.h"

namespace {

[[maybe_unused]] ::testing::Environment *const kSystemBus =
	::testing::AddGlobalTestEnvironment(new mirvo::test::SystemBus());

} // namespace
