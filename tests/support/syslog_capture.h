/* SPDX-License-Identifier: MIT */
#pragma once

// Captures what the library sends to the system log. The test program
// defines syslog() and its fortified and va_list variants, so the library's
// calls land here instead of in the machine's log.

#include <ostream>
#include <string>
#include <vector>

namespace mirvo::test {

struct LogLine {
	int priority;
	std::string text;

	bool operator==(const LogLine &other) const
	{
		return priority == other.priority && text == other.text;
	}
};

void PrintTo(const LogLine &line, std::ostream *os);

// Everything logged since the last call, in order; the record is then cleared.
std::vector<LogLine> take_logs();

} // namespace mirvo::test
