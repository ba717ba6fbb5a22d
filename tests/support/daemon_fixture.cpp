// SPDX-License-Identifier: MIT
#include "tests/support/daemon_fixture.h"

#include <cstdlib>

namespace mirvo::test {

void DaemonTest::SetUp()
{
	dir_ = std::make_unique<TempDir>();
	ASSERT_FALSE(dir_->path().empty());
	daemon_ = std::make_unique<sim::FakeDaemon>(dir_->path() + "/mdpsock");
	ASSERT_TRUE(daemon_->start()) << "cannot listen at " << daemon_->path();
	sim::redirect_daemon_socket(daemon_->path().c_str());
	take_logs();
}

void DaemonTest::TearDown()
{
	sim::redirect_daemon_socket(nullptr);
	daemon_.reset();
	dir_.reset();
}

std::vector<sim::SessionRecord> DaemonTest::ended_sessions(std::size_t count)
{
	// A time-out only records a failure; the list returned may then hold fewer than `count`
	// records.
	EXPECT_TRUE(daemon_->wait_sessions(count)) << "the daemon saw fewer than " << count
	                                           << " sessions end";
	return daemon_->sessions();
}

} // namespace mirvo::test
