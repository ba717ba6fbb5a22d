// SPDX-License-Identifier: MIT
#include "src/log.h"

#include "base/log_text.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirvo {
namespace {

void to_stderr(int priority, const char *format, va_list args)
{
	// The program's log mask holds here too, as it does for syslog().
	char text[kLogTextBytes];
	if (!format_log_text(text, sizeof(text), priority, format, args))
		return;
	// One write for the line, so that lines of several threads stay whole.
	std::fprintf(stderr, "%s[%ld]: %s: %s\n", program_invocation_short_name, static_cast<long>(getpid()),
	             log_priority_name(priority), text);
}

} // namespace

void log_line(int priority, const char *format, ...) noexcept
{
	const char *where = std::getenv("MIRVO_LOG");
	bool stderr_only = where && std::strcmp(where, "stderr") == 0;
	bool both = where && std::strcmp(where, "both") == 0;
	// %m reads errno: each destination gets it as the caller left it.
	int saved_errno = errno;
	va_list args;
	if (!stderr_only) {
		va_start(args, format);
		vsyslog(priority, format, args);
		va_end(args);
		errno = saved_errno;
	}
	if (stderr_only || both) {
		va_start(args, format);
		to_stderr(priority, format, args);
		va_end(args);
		errno = saved_errno;
	}
}

} // namespace mirvo
