#include "platform.h"

#include <glib.h>
#include <unistd.h>

#include <climits>

namespace mirvo::sim {
namespace {

constexpr char kPreloadName[] = "libmirvo_sim_preload.so";

// The preload library sits beside the simulator in the build tree, and in
// the library folder of an installation.
std::string find_preload_library()
{
	char self[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length > 0) {
		self[length] = '\0';
		gchar *dir = g_path_get_dirname(self);
		for (const char *relative : {".", "../" MIRVO_SIM_LIBDIR}) {
			gchar *candidate = g_build_filename(dir, relative, kPreloadName, nullptr);
			bool found = g_file_test(candidate, G_FILE_TEST_EXISTS);
			std::string path = candidate;
			g_free(candidate);
			if (found) {
				g_free(dir);
				return path;
			}
		}
		g_free(dir);
	}
	return kPreloadName;
}

} // namespace

Platform::Platform(Camera camera, std::string folder, bool fast)
	: camera_(std::move(camera)), folder_(std::move(folder)), fast_(fast),
	  daemon_socket_(folder_ + "/mdpsock")
{
}

Platform::~Platform()
{
	stop();
}

bool Platform::start(const std::string &bus_address, std::string *error)
{
	(void)bus_address;
	daemon_ = std::make_unique<FakeDaemon>(daemon_socket_);
	if (!daemon_->start()) {
		*error = "cannot start the streaming daemon at " + daemon_socket_;
		return false;
	}
	return true;
}

void Platform::stop()
{
	if (daemon_)
		daemon_->stop();
	daemon_.reset();
}

std::string Platform::preload_libraries() const
{
	return find_preload_library();
}

std::vector<std::string> Platform::environment() const
{
	std::vector<std::string> env = {"MIRVO_SIM_DAEMON_SOCKET=" + daemon_socket_};
	if (fast_)
		env.push_back("MIRVO_SIM_FAST=1");
	return env;
}

} // namespace mirvo::sim
