/* SPDX-License-Identifier: MIT */
#pragma once

// The text of a log line as this project's own writers show it: the
// library's log output on standard error (MIRVO_LOG) and the simulator's
// echo of a program's syslog() calls. Both name a priority the same way and
// hold back the same lines as syslog() itself does, so that what a
// developer reads in one matches the other and the system log.

#include <syslog.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace mirvo {

// Room for one line's text, which each writer sends in a single write so
// that lines of several threads stay whole; a longer text is cut.
inline constexpr std::size_t kLogTextBytes = 2048;

// A syslog() priority's name: "emerg", "alert", "crit", "error", "warning",
// "notice", "info" or "debug". Facility bits are ignored.
inline const char *log_priority_name(int priority) noexcept
{
	static const char *const kNames[] = {"emerg",   "alert",  "crit", "error",
	                                     "warning", "notice", "info", "debug"};
	return kNames[LOG_PRI(priority)];
}

// Formats a line of `priority` into `text` (at most `size` bytes with the
// terminating NUL) when the program's log mask lets it through, as
// syslog() decides with the mask setlogmask() sets. @return false, leaving
// `text` as it was, when the mask holds the line back.
inline bool format_log_text(char *text, std::size_t size, int priority, const char *format,
                            va_list args) noexcept __attribute__((format(printf, 4, 0)));
inline bool format_log_text(char *text, std::size_t size, int priority, const char *format,
                            va_list args) noexcept
{
	if (!(LOG_MASK(LOG_PRI(priority)) & setlogmask(0)))
		return false;
	std::vsnprintf(text, size, format, args);
	return true;
}

} // namespace mirvo
