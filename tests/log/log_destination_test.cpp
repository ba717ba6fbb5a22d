// SPDX-License-Identifier: MIT
// MIRVO_LOG sends the library's log lines to the system log, to standard
// error, or to both, with their text and priority unchanged; any other value
// is the default, the system log.
#include "tests/support/case_name.h"
#include "tests/support/syslog_capture.h"
#include "mirvo.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mirvo::test {
namespace {

// What the library writes to standard error while `body` runs.
template <typename Fn>
std::string stderr_of(Fn &&body)
{
	std::fflush(stderr);
	std::FILE *file = std::tmpfile();
	if (!file)
		ADD_FAILURE() << "tmpfile: " << errno;
	int saved = dup(STDERR_FILENO);
	dup2(fileno(file), STDERR_FILENO);
	body();
	std::fflush(stderr);
	dup2(saved, STDERR_FILENO);
	close(saved);
	std::string text;
	std::rewind(file);
	for (int c; (c = std::fgetc(file)) != EOF;)
		text += static_cast<char>(c);
	std::fclose(file);
	return text;
}

// A line of each priority the library uses, without a daemon, bus or node.
void log_a_warning_and_an_error()
{
	EXPECT_EQ(mirvo_open_stream("image/gif", ""), nullptr);
	EXPECT_EQ(mirvo_open_native_channel(0, 640, 480), nullptr);
}

const std::vector<LogLine> kSystemLog = {{LOG_WARNING, "Invalid media type!"},
                                         {LOG_ERR, "Unable to open channel below 1!"}};

std::string terminal_lines()
{
	std::string prefix = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: ";
	return prefix + "warning: Invalid media type!\n" + prefix + "error: Unable to open channel below 1!\n";
}

struct DestinationCase {
	const char *name;
	const char *value; // nullptr: unset
	bool system_log;
	bool terminal;
	MIRVO_PRINT_AS_NAME(DestinationCase)
};

const DestinationCase kDestinationCases[] = {
	{"Unset", nullptr, true, false},
	{"Syslog", "syslog", true, false},
	{"Stderr", "stderr", false, true},
	{"Both", "both", true, true},
	{"EmptyIsUnset", "", true, false},
	{"UnknownIsUnset", "terminal", true, false},
	{"CaseMatters", "STDERR", true, false},
};

class Destination : public ::testing::TestWithParam<DestinationCase> {
protected:
	void TearDown() override
	{
		unsetenv("MIRVO_LOG");
		setlogmask(LOG_UPTO(LOG_DEBUG));
		take_logs();
	}
};

TEST_P(Destination, LinesGoWhereMirvoLogSays)
{
	const DestinationCase &c = GetParam();
	if (c.value)
		setenv("MIRVO_LOG", c.value, 1);
	else
		unsetenv("MIRVO_LOG");
	take_logs();
	std::string written = stderr_of(log_a_warning_and_an_error);

	EXPECT_EQ(take_logs(), c.system_log ? kSystemLog : std::vector<LogLine>{});
	EXPECT_EQ(written, c.terminal ? terminal_lines() : "");
}

INSTANTIATE_TEST_SUITE_P(MirvoLog, Destination, ::testing::ValuesIn(kDestinationCases), CaseName());

// The program's log mask holds for standard error as it does for the system
// log: a program that keeps warnings out of its log gets none on the terminal.
TEST_F(Destination, LogMaskHoldsOnStandardError)
{
	setenv("MIRVO_LOG", "both", 1);
	setlogmask(LOG_UPTO(LOG_ERR));
	take_logs();
	std::string written = stderr_of(log_a_warning_and_an_error);

	std::string prefix = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: ";
	EXPECT_EQ(written, prefix + "error: Unable to open channel below 1!\n");
}

} // namespace
} // namespace mirvo::test
