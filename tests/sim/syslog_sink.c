/* SPDX-License-Identifier: MIT */
/*
 * Preloaded after the simulator's own library, it stands where the C
 * library's system log calls would be and prints what reaches it, so that a
 * test sees the simulator pass each call on (and keep the application's own
 * LD_PRELOAD, after its own).
 */
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

void __vsyslog_chk(int priority, int flag, const char *format, va_list args);

static void print(const char *how, int priority, const char *format, va_list args)
{
	char text[512];
	vsnprintf(text, sizeof(text), format, args);
	printf("sink %s %d: %s\n", how, LOG_PRI(priority), text);
	fflush(stdout);
}

__attribute__((visibility("default"))) void vsyslog(int priority, const char *format, va_list args)
{
	print("vsyslog", priority, format, args);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int flag, const char *format,
                                                          va_list args)
{
	(void)flag;
	print("__vsyslog_chk", priority, format, args);
}
