// SPDX-License-Identifier: MIT
#include "bench/daemon_process.h"

#include "bench/cpu_placement.h"
#include "sim/daemon/fake_daemon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace mirvo::bench {
namespace {

// The child's side: serves every case until the benchmark closes its end of
// `life` or exits, after saying on `ready` that it listens.
[[noreturn]] void serve(const std::string &dir, const std::vector<StreamCase> &cases, int ready,
                        int life)
{
	pin_to_daemon_processor();
	std::vector<std::unique_ptr<sim::FakeDaemon>> daemons;
	for (std::size_t i = 0; i < cases.size(); ++i) {
		auto daemon = std::make_unique<sim::FakeDaemon>(DaemonProcess::socket_path(dir, i));
		sim::SessionScript script;
		script.pull = sim::prebuilt({cases[i].frame.message()});
		daemon->set_script(script);
		if (!daemon->start())
			::_exit(1);
		daemons.push_back(std::move(daemon));
	}
	// Reached only once every socket listens. A child that exits earlier leaves the pipe empty,
	// and the parent reads end of file instead of a byte.
	char byte = 1;
	(void)!::write(ready, &byte, 1);
	// The parent writes nothing here, so read() blocks until the last copy of the write end
	// closes, then returns 0.
	while (::read(life, &byte, 1) > 0) {
	}
	daemons.clear();
	::_exit(0);
}

} // namespace

bool DaemonProcess::start(const std::string &dir, const std::vector<StreamCase> &cases)
{
	int ready[2], life[2];
	if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0)
		return false;
	pid_ = ::fork();
	if (pid_ < 0)
		return false;
	if (pid_ == 0) {
		::close(ready[0]);
		::close(life[1]);
		serve(dir, cases, ready[1], life[0]);
	}
	::close(ready[1]);
	::close(life[0]);
	life_.reset(life[1]);
	char byte = 0;
	// The parent's copy of the write end is already closed; with it open, this read would hang if
	// the child died.
	const bool up = ::read(ready[0], &byte, 1) == 1;
	::close(ready[0]);
	return up;
}

DaemonProcess::~DaemonProcess()
{
	// Closing comes first, or waitpid() would wait for a child that is itself waiting for end of
	// file.
	life_.reset();
	if (pid_ > 0)
		::waitpid(pid_, nullptr, 0);
}

std::string DaemonProcess::socket_path(const std::string &dir, std::size_t index)
{
	return dir + "/case" + std::to_string(index) + ".sock";
}

} // namespace mirvo::bench
