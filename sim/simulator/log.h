/* SPDX-License-Identifier: MIT */
#pragma once

// What the simulator tells its user: its own lines ("mirvo-sim: ..."), with
// --verbose the simulated platform's side (the daemon's opens and sessions,
// the bus services' calls, the driver's commands), and the lines that the
// program under the simulator writes to the system log, which its preloaded
// library sends here on a datagram socket. All go to standard error, or to
// the file named with --log; whole lines, from any thread.

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace mirvo::sim {

class Log {
public:
	Log() = default;
	~Log();
	Log(const Log &) = delete;
	Log &operator=(const Log &) = delete;

	// Sends everything to `path` (appended to) from now on.
	bool open_file(const std::string &path, std::string *error);
	void set_verbose(bool verbose) { verbose_ = verbose; }
	bool verbose() const { return verbose_; }

	// "mirvo-sim: LINE".
	void say(const std::string &line);
	// say(), with --verbose only.
	void detail(const std::string &line);
	// A failure that ends the simulator: on standard error also when the
	// log goes to a file.
	void error(const std::string &line);

	// Takes lines from the program's preloaded library on a datagram socket
	// at `path` until stop(), which writes the ones still queued first.
	bool listen(const std::string &path, std::string *error);
	void stop();

private:
	void write(const std::string &text);
	void receive_loop();
	bool drain();

	std::mutex mutex_;
	FILE *file_ = nullptr;  // nullptr: standard error
	bool verbose_ = false;
	int socket_ = -1;
	int wake_pipe_[2] = {-1, -1};
	std::thread receiver_;
};

} // namespace mirvo::sim
