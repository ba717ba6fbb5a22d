// SPDX-License-Identifier: MIT
#include "sim/simulator/run_folder.h"

#include "sim/control/control_client.h"
#include "sim/control/control_protocol.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mirvo::sim {
namespace {

constexpr char kPrefix[] = "mirvo-sim-";
constexpr char kTemplate[] = "mirvo-sim-XXXXXX";
// Holds "PID START": the simulator's process and its start time, so that
// another process that got the same number is not taken for it.
constexpr char kOwnerFile[] = "owner";
// Every name a simulator makes in its folder; a left folder loses these and
// nothing else.
constexpr const char *kOwnNames[] = {
	kOwnerFile,     "bus.conf", "bus.log", "camera-faults", "control", "glib.tsan-suppressions",
	"log",          "mdpsock",  "system_bus_socket",
};
// An owner file holds two numbers: anything longer is not one.
constexpr off_t kLongestOwnerFile = 64;
// How long a control socket that may still be a simulator's has to take a
// connection.
constexpr std::chrono::milliseconds kConnectWait{500};

// The start time of `pid` in clock ticks since boot ("" when none runs):
// field 22 of /proc/PID/stat, after the name in parentheses.
std::string start_time(long pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(in, line))
		return "";
	std::size_t name_end = line.rfind(')');
	if (name_end == std::string::npos)
		return "";
	std::istringstream fields(line.substr(name_end + 1));
	std::string field;
	for (int i = 3; i <= 22 && fields >> field; ++i) {
		// A process that has ended and waits to be reaped runs no more.
		if (i == 3 && field == "Z")
			return "";
		if (i == 22)
			return field;
	}
	return "";
}

// Whether the folder `name` in the open folder `tmp` belongs to a simulator
// that still runs, or may: one that is starting has not marked it yet.
bool owner_runs(int tmp, const std::string &tmp_path, const char *name)
{
	// Not blocking, as a FIFO's open would: the file is read only when it
	// is a small regular file of this user, as a simulator writes it.
	int owner = openat(tmp, (std::string(name) + "/" + kOwnerFile).c_str(),
	                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
	if (owner < 0)
		return true;
	struct stat info;
	if (fstat(owner, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
	    info.st_size >= kLongestOwnerFile) {
		close(owner);
		return true;
	}
	char text[kLongestOwnerFile + 1] = {};
	ssize_t got = read(owner, text, sizeof(text) - 1);
	close(owner);
	long pid = 0;
	char started[32] = {};
	if (got <= 0 || std::sscanf(text, "%ld %31s", &pid, started) != 2 || pid <= 0)
		return true;
	if (start_time(pid) == started)
		return true;
	// A simulator of another process namespace sharing the folder still
	// listens on its control socket, even one too busy to take a
	// connection now.
	int fd = control::connect_to(tmp_path + "/" + name + "/" + control::kSocketName, kConnectWait);
	if (fd >= 0) {
		close(fd);
		return true;
	}
	return errno == EAGAIN || errno == ETIMEDOUT;
}

// Removes the names a simulator makes in the folder `name`, and then the
// folder when nothing else is left in it; through descriptors, so that no
// link is followed (a link of such a name goes, not what it leads to).
bool remove_folder(int tmp, const char *name)
{
	int fd = openat(tmp, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	for (const char *own : kOwnNames) {
		struct stat info;
		if (fstatat(fd, own, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
			unlinkat(fd, own, 0);
	}
	close(fd);
	return unlinkat(tmp, name, AT_REMOVEDIR) == 0;
}

} // namespace

int remove_left_folders(const std::string &tmp_path, std::vector<std::string> *kept)
{
	int tmp = open(tmp_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (tmp < 0)
		return 0;
	int removed = 0;
	DIR *dir = fdopendir(dup(tmp));
	while (dirent *entry = dir ? readdir(dir) : nullptr) {
		if (std::strncmp(entry->d_name, kPrefix, sizeof(kPrefix) - 1) != 0 ||
		    std::strlen(entry->d_name) != sizeof(kTemplate) - 1)
			continue;
		struct stat info;
		if (fstatat(tmp, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
		    !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
			continue;
		if (owner_runs(tmp, tmp_path, entry->d_name))
			continue;
		if (remove_folder(tmp, entry->d_name))
			++removed;
		else if (kept)
			kept->push_back(tmp_path + "/" + entry->d_name);
	}
	if (dir)
		closedir(dir);
	close(tmp);
	return removed;
}

bool RunFolder::make(std::string *error, std::vector<std::string> *kept)
{
	remove_left_folders(g_get_tmp_dir(), kept);
	GError *gerror = nullptr;
	gchar *made = g_dir_make_tmp(kTemplate, &gerror);
	if (!made) {
		*error = gerror->message;
		g_error_free(gerror);
		return false;
	}
	// Absolute, as COMMAND gets its sockets' paths from it and may change
	// its working folder (a relative TMPDIR).
	gchar *absolute = g_canonicalize_filename(made, nullptr);
	path_ = absolute;
	g_free(absolute);
	g_free(made);
	const std::string owner = path_ + "/" + kOwnerFile;
	const std::string mark = std::to_string(getpid()) + " " + start_time(getpid()) + "\n";
	if (!g_file_set_contents(owner.c_str(), mark.c_str(), -1, nullptr)) {
		*error = "cannot write " + owner;
		return false;
	}
	return true;
}

RunFolder::~RunFolder()
{
	if (path_.empty())
		return;
	if (GDir *dir = g_dir_open(path_.c_str(), 0, nullptr)) {
		while (const gchar *name = g_dir_read_name(dir))
			g_remove((path_ + "/" + name).c_str());
		g_dir_close(dir);
	}
	g_rmdir(path_.c_str());
}

} // namespace mirvo::sim
