// SPDX-License-Identifier: MIT
// Under the simulator, every line the program writes to the system log is
// also sent to the simulator's log as "NAME[PID]: PRIORITY: TEXT", then
// passed on to the C library as usual: a developer's PC often has no log
// daemon, or buries its lines. The fortified forms are the ones a
// _FORTIFY_SOURCE build calls.
#undef _FORTIFY_SOURCE

#include "base/log_text.h"
#include "sim/interpose/real_functions.h"
#include "sim/interpose/sim_log.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" void __syslog_chk(int priority, int flag, const char *format, ...);
extern "C" void __vsyslog_chk(int priority, int flag, const char *format, va_list args);

namespace {

using mirvo::sim::real_functions;

// Sends the line, if the program's log mask lets it through.
void echo(int priority, const char *format, va_list args)
{
	char text[mirvo::kLogTextBytes];
	if (!mirvo::format_log_text(text, sizeof(text), priority, format, args))
		return;
	std::size_t length = std::strlen(text);
	while (length > 0 && text[length - 1] == '\n')
		text[--length] = '\0';
	char program[96];
	mirvo::sim::sim_log_printf("%s: %s: %s", mirvo::sim::sim_log_program(program, sizeof(program)),
	                           mirvo::log_priority_name(priority), text);
}

// Echoes a copy of the arguments, keeping errno as the program left it for
// the call passed on after, whose %m reads it.
void echo_copy(int priority, const char *format, va_list args)
{
	int saved_errno = errno;
	va_list copy;
	va_copy(copy, args);
	echo(priority, format, copy);
	va_end(copy);
	errno = saved_errno;
}

} // namespace

#define MIRVO_SIM_EXPORT extern "C" __attribute__((visibility("default")))

MIRVO_SIM_EXPORT void openlog(const char *identity, int option, int facility)
{
	mirvo::sim::sim_log_set_identity(identity);
	auto next = real_functions().openlog;
	if (next)
		next(identity, option, facility);
}

MIRVO_SIM_EXPORT void closelog()
{
	mirvo::sim::sim_log_set_identity(nullptr);
	auto next = real_functions().closelog;
	if (next)
		next();
}

namespace {

// The echo, then the call passed on. Internal, so that the exported forms
// never reach each other through a definition that the program has of its own.
void echo_vsyslog(int priority, const char *format, va_list args)
{
	auto next = real_functions().vsyslog;
	echo_copy(priority, format, args);
	if (next)
		next(priority, format, args);
}

void echo_vsyslog_chk(int priority, int flag, const char *format, va_list args)
{
	auto next = real_functions().vsyslog_chk;
	echo_copy(priority, format, args);
	if (next)
		next(priority, flag, format, args);
}

} // namespace

MIRVO_SIM_EXPORT void vsyslog(int priority, const char *format, va_list args)
{
	echo_vsyslog(priority, format, args);
}

MIRVO_SIM_EXPORT void syslog(int priority, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	echo_vsyslog(priority, format, args);
	va_end(args);
}

MIRVO_SIM_EXPORT void __vsyslog_chk(int priority, int flag, const char *format, va_list args)
{
	echo_vsyslog_chk(priority, flag, format, args);
}

MIRVO_SIM_EXPORT void __syslog_chk(int priority, int flag, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	echo_vsyslog_chk(priority, flag, format, args);
	va_end(args);
}
