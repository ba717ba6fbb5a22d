/* SPDX-License-Identifier: MIT */
/*
 * Writes system log lines the ways a program can: syslog() and vsyslog(),
 * a %m, a line the log mask holds back, and lines under an openlog()
 * identity. Built plain and with _FORTIFY_SOURCE, whose build calls the
 * fortified forms instead.
 */
#include <errno.h>
#include <stdarg.h>
#include <syslog.h>

static void log_through_vsyslog(int priority, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vsyslog(priority, format, args);
	va_end(args);
}

int main(void)
{
	syslog(LOG_ERR, "first %s line, %d", "plain", 1);
	log_through_vsyslog(LOG_WARNING, "through vsyslog: %d", 2);
	errno = ENOENT;
	syslog(LOG_NOTICE, "gone: %m");
	setlogmask(LOG_UPTO(LOG_INFO));
	syslog(LOG_DEBUG, "held back by the mask");
	openlog("named-writer", 0, LOG_USER);
	syslog(LOG_INFO | LOG_DAEMON, "after openlog");
	closelog();
	syslog(LOG_CRIT, "after closelog");
	return 0;
}
