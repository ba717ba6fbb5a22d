/* SPDX-License-Identifier: MIT */
#pragma once

// Runs mirvo-sim as a user would, in a work folder of its own with a private
// TMPDIR, so that anything the simulator leaves behind shows.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::test {

struct RunResult {
	int status = -1;  // the exit status, or 128 + signal
	std::string out;
	std::string err;
};

std::string read_file(const std::string &path);

// A mirvo-sim still running, its standard input and output on pipes.
class RunningSimulator {
public:
	RunningSimulator() = default;
	~RunningSimulator();
	RunningSimulator(const RunningSimulator &) = delete;
	RunningSimulator &operator=(const RunningSimulator &) = delete;

	bool started() const { return pid_ > 0; }
	// Sends a line to the command's standard input.
	void send(const std::string &line);
	// The command's next line of output, "" after a generous time-out or at
	// its end.
	std::string next_line();
	// Closes its standard input and waits for its end; the status.
	int finish(std::string *rest_of_output = nullptr);
	// The same, but killed (status -1) when it has not ended `seconds` after
	// its standard input was closed, so that a hang fails the test.
	int finish_within(int seconds);
	// Sends a signal to mirvo-sim itself.
	void signal(int signal_number);
	pid_t pid() const { return pid_; }

private:
	friend class Simulator;
	GPid pid_ = 0;
	int in_ = -1;
	int out_ = -1;
	std::string buffered_;
};

class Simulator : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Settings of the environment, NAME and VALUE, on top of the test's.
	using Settings = std::vector<std::pair<std::string, std::string>>;

	// Runs mirvo-sim with `args` in the work folder until it ends.
	RunResult run(const std::vector<std::string> &args, const Settings &settings = {});
	// The same, but ended after `seconds` (SIGTERM, SIGKILL 10 s later), so
	// that a hang fails the test rather than stalls the suite.
	RunResult run_within(int seconds, const std::vector<std::string> &args,
	                     const Settings &settings = {});
	// Starts it and leaves it running.
	void start(const std::vector<std::string> &args, RunningSimulator *running,
	           const Settings &settings = {});
	// Starts it with a shell COMMAND that prints the control socket's path,
	// then runs `then`; gives that path, or "" when none came.
	std::string start_with_control(const std::string &then, RunningSimulator *running);

	void expect_nothing_left_behind();

	std::string work_;
	std::string tmp_;

private:
	std::unique_ptr<TempDir> dir_;
	gchar **environment(const Settings &settings) const;
};

} // namespace mirvo::test
