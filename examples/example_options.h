/* SPDX-License-Identifier: MIT */
/*
 * Command-line handling shared by the example programs: every program
 * answers --help (and -h) and --version on standard output with status 0,
 * and refuses an unknown option, a missing value or a bad one with one line
 * on standard error and status 2.
 */
#ifndef EXAMPLE_OPTIONS_H
#define EXAMPLE_OPTIONS_H

#include <mirvo.h>

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The exit status of a program given a bad command line. */
#define EXAMPLE_BAD_USAGE 2

/* What getopt_long() returns for --version, which has no short form. */
#define EXAMPLE_VERSION 0x100
/* The entry of --version in a getopt_long() table. */
#define EXAMPLE_VERSION_OPTION {"version", no_argument, NULL, EXAMPLE_VERSION}
/* Its line in the help text. */
#define EXAMPLE_VERSION_HELP "      --version     print the version and exit\n"

/*
 * --version: the program's name and the version it was built as (the
 * header's), then the version of the library it runs with.
 */
static int example_print_version(const char *program)
{
	const char *name = strrchr(program, '/');

	printf("%s (libmirvo) %d.%d.%d\n", name ? name + 1 : program, MIRVO_VERSION_MAJOR,
	       MIRVO_VERSION_MINOR, MIRVO_VERSION_MICRO);
	printf("Running with libmirvo %s.\n", mirvo_version_string());
	return 0;
}

/*
 * Why an open failed, after `what`, as one line on standard error: the
 * library's sentence, with the daemon's answer when it refused and the
 * system's reason when a call failed.
 */
static inline void example_say_open_failure(const char *what, const mirvo_open_result *result)
{
	/* One write, so that the line stays whole among other writers' lines. */
	char line[1024];
	int length = snprintf(line, sizeof(line), "%s: %s", what, mirvo_open_error_text(result->error));

	if (result->error == MIRVO_OPEN_REFUSED && result->reply[0] && length >= 0 &&
	    (size_t)length < sizeof(line))
		length += snprintf(line + length, sizeof(line) - (size_t)length, " Its answer: \"%s\".",
		                   result->reply);
	if (result->sys_errno && length >= 0 && (size_t)length < sizeof(line))
		length += snprintf(line + length, sizeof(line) - (size_t)length, " (%s)",
		                   strerror(result->sys_errno));
	fprintf(stderr, "%.1022s\n", line);
}

/*
 * Whether `text` is a whole decimal number from `min` to `max`, stored in
 * `value`. A minus sign is refused: strtoul() would take "-1" for the
 * largest number, and a long enough negative number for a small one.
 */
static inline int example_parse_count(const char *text, unsigned long min, unsigned long max,
                                      unsigned long *value)
{
	char *end;

	if (strchr(text, '-'))
		return 0;
	errno = 0;
	*value = strtoul(text, &end, 10);
	return !errno && end != text && *end == '\0' && *value >= min && *value <= max;
}

/* One line about a bad command line, naming what is wrong, and the hint. */
static int example_refuse(const char *program, const char *what)
{
	fprintf(stderr, "%s: %s; run '%s --help' for usage\n", program, what, program);
	return EXAMPLE_BAD_USAGE;
}

/*
 * Refuses the option getopt_long() stopped at: `c` is what it returned, '?'
 * for an unknown option or ':' for a missing value (the option string must
 * start with ':').
 */
static int example_refuse_option(const char *program, int c, char **argv)
{
	char short_option[3] = {'-', (char)optopt, '\0'};
	const char *given = argv[optind - 1];
	const char *option = optopt && given[1] != '-' ? short_option : given;
	char what[512];

	snprintf(what, sizeof(what), "%s option '%s'", c == ':' ? "no value for the" : "unknown",
	         option);
	return example_refuse(program, what);
}

#endif /* EXAMPLE_OPTIONS_H */
