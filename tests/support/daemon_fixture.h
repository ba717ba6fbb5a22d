/* SPDX-License-Identifier: MIT */
#pragma once

// A streaming daemon stand-in listening in a private folder, with the
// library's connections to the daemon's fixed path redirected to it.

#include "sim/interpose/daemon_redirect.h"
#include "tests/support/descriptor_count.h"
#include "sim/daemon/fake_daemon.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mirvo::test {

class DaemonTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// The daemon's records once `count` sessions have ended; fails the test
	// on time-out.
	std::vector<sim::SessionRecord> ended_sessions(std::size_t count);

	std::unique_ptr<TempDir> dir_;
	std::unique_ptr<sim::FakeDaemon> daemon_;
};

} // namespace mirvo::test
