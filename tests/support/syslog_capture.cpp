// SPDX-License-Identifier: MIT
#include "tests/support/syslog_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace mirvo::test {
namespace {

std::mutex &log_mutex()
{
	static std::mutex mutex;
	return mutex;
}

std::vector<LogLine> &log_lines()
{
	static std::vector<LogLine> lines;
	return lines;
}

void record(int priority, const char *format, va_list args)
{
	char text[2048];
	std::vsnprintf(text, sizeof(text), format, args);
	std::lock_guard<std::mutex> lock(log_mutex());
	log_lines().push_back({LOG_PRI(priority), text});
}

} // namespace

void PrintTo(const LogLine &line, std::ostream *os)
{
	static const char *const kNames[] = {"EMERG", "ALERT", "CRIT", "ERR",
	                                     "WARNING", "NOTICE", "INFO", "DEBUG"};
	*os << "{" << kNames[line.priority & 7] << ", \"" << line.text << "\"}";
}

std::vector<LogLine> take_logs()
{
	std::lock_guard<std::mutex> lock(log_mutex());
	std::vector<LogLine> lines;
	lines.swap(log_lines());
	return lines;
}

} // namespace mirvo::test

#define MIRVO_TEST_EXPORT extern "C" __attribute__((visibility("default")))

// The fortified forms that a _FORTIFY_SOURCE build of the library calls.
extern "C" void __syslog_chk(int priority, int flag, const char *format, ...);
extern "C" void __vsyslog_chk(int priority, int flag, const char *format, va_list args);

MIRVO_TEST_EXPORT void vsyslog(int priority, const char *format, va_list args)
{
	mirvo::test::record(priority, format, args);
}

MIRVO_TEST_EXPORT void syslog(int priority, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	mirvo::test::record(priority, format, args);
	va_end(args);
}

MIRVO_TEST_EXPORT void __vsyslog_chk(int priority, int, const char *format, va_list args)
{
	mirvo::test::record(priority, format, args);
}

MIRVO_TEST_EXPORT void __syslog_chk(int priority, int, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	mirvo::test::record(priority, format, args);
	va_end(args);
}
