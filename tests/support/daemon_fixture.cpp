// SPDX-License-Identifier: MIT
#include "daemon_fixture.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>

namespace mirvo::test {

TempDir::TempDir()
{
	GError *error = nullptr;
	gchar *made = g_dir_make_tmp("mirvo-test-XXXXXX", &error);
	if (!made) {
		ADD_FAILURE() << "cannot make a temporary folder: " << error->message;
		g_error_free(error);
		return;
	}
	path_ = made;
	g_free(made);
}

TempDir::~TempDir()
{
	if (path_.empty())
		return;
	if (GDir *dir = g_dir_open(path_.c_str(), 0, nullptr)) {
		while (const gchar *name = g_dir_read_name(dir)) {
			gchar *file = g_build_filename(path_.c_str(), name, nullptr);
			g_remove(file);
			g_free(file);
		}
		g_dir_close(dir);
	}
	g_rmdir(path_.c_str());
}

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
	EXPECT_TRUE(daemon_->wait_sessions(count)) << "the daemon saw fewer than " << count
	                                           << " sessions end";
	return daemon_->sessions();
}

} // namespace mirvo::test
