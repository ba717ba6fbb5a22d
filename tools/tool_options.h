/* SPDX-License-Identifier: MIT */
/*
 * The command line of the installed tools: --help (and -h) and --version on
 * standard output with status 0; an unknown option, a missing value or a
 * bad one refused with one line on standard error and status 2. The same
 * conventions as the example programs', which keep their own header because
 * they are built on their own against an installed library.
 */
#ifndef MIRVO_TOOL_OPTIONS_H
#define MIRVO_TOOL_OPTIONS_H

#include <mirvo.h>

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The exit status of a program given a bad command line. */
#define TOOL_BAD_USAGE 2

/* What getopt_long() returns for --version, which has no short form. */
#define TOOL_VERSION 0x100
/* The entry of --version in a getopt_long() table. */
#define TOOL_VERSION_OPTION {"version", no_argument, NULL, TOOL_VERSION}

/*
 * --version: the program's name and the version it was built as (the
 * header's), then the version of the library it runs with.
 */
static inline int tool_print_version(const char *program)
{
	const char *name = strrchr(program, '/');

	printf("%s (libmirvo) %d.%d.%d\n", name ? name + 1 : program, MIRVO_VERSION_MAJOR,
	       MIRVO_VERSION_MINOR, MIRVO_VERSION_MICRO);
	printf("Running with libmirvo %s.\n", mirvo_version_string());
	return 0;
}

/*
 * Whether `text` is a whole decimal number from `min` to `max`, stored in
 * `value`. A minus sign is refused: strtoul() would take "-1" for the
 * largest number, and a long enough negative number for a small one.
 */
static inline int tool_parse_count(const char *text, unsigned long min, unsigned long max,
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
static inline int tool_refuse(const char *program, const char *what)
{
	fprintf(stderr, "%s: %s; run '%s --help' for usage\n", program, what, program);
	return TOOL_BAD_USAGE;
}

/*
 * Refuses the option getopt_long() stopped at: `c` is what it returned, '?'
 * for an unknown option or ':' for a missing value (the option string must
 * start with ':').
 */
static inline int tool_refuse_option(const char *program, int c, char **argv)
{
	char short_option[3] = {'-', (char)optopt, '\0'};
	const char *given = argv[optind - 1];
	const char *option = optopt && given[1] != '-' ? short_option : given;
	char what[512];

	snprintf(what, sizeof(what), "%s option '%s'", c == ':' ? "no value for the" : "unknown",
	         option);
	return tool_refuse(program, what);
}

#endif /* MIRVO_TOOL_OPTIONS_H */
