// SPDX-License-Identifier: MIT
// Every program answers --help and -h on standard output with status 0,
// naming each of its options, and refuses an unknown option with one line
// naming it and pointing at --help, status 2, before doing anything else.
// The installed programs answer --version with their name and the release.
#include "tests/support/case_name.h"
#include "programs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct ProgramCase {
	const char *name;                  // the row's
	const char *program;
	std::vector<std::string> options;  // every option, as --help must name it
	bool installed;                    // answers --version
	MIRVO_PRINT_AS_NAME(ProgramCase)
};

const ProgramCase kPrograms[] = {
	{"Grab", "mirvo-grab",
	 {"-n", "--frames", "-o", "--output", "-q", "--quiet", "--reconnect", "-h", "--help",
	  "--version"},
	 true},
	{"NativeGrab", "mirvo-native-grab",
	 {"-c", "--channel", "-n", "--images", "-o", "--output", "-q", "--quiet", "-h", "--help",
	  "--version"},
	 true},
	{"Streams", "mirvo-streams", {"-h", "--help", "--version"}, true},
	{"OpenStream", "mirvo-open-stream", {"-h", "--help", "--version"}, true},
	{"EventLoop", "mirvo-event-loop",
	 {"-n", "--frames", "-s", "--stall", "-h", "--help", "--version"}, true},
	{"Info", "mirvo-info",
	 {"-c", "--channel", "-j", "--json", "-t", "--timeout", "-h", "--help", "--version"}, true},
	{"Sim", "mirvo-sim",
	 {"-c", "--camera", "-f", "--fast", "--log", "--print-camera", "-v", "--verbose", "--sysroot",
	  "--control", "-h", "--help", "--version"},
	 true},
	{"Bench", "mirvo-bench",
	 {"--seconds", "--rounds", "--grid", "--case", "--one-cpu", "-h", "--help"}, false},
	{"QueryBench", "mirvo-query-bench", {"--calls", "--stall-timeouts", "-h", "--help"}, false},
};

struct RunResult {
	int status = -1;
	std::string out, err;
};

std::string path_of(const std::string &name)
{
	for (const BuiltProgram &program : kBuiltPrograms)
		if (name == program.name)
			return program.path;
	return {};
}

RunResult run_command(const std::vector<std::string> &command)
{
	RunResult result;
	// Nothing to reach: a program that went past its command line would fail
	// in some other way than the one expected here.
	gchar **env = g_get_environ();
	env = g_environ_setenv(env, "DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
	// man renders at a fixed width, without a pager.
	env = g_environ_setenv(env, "MANWIDTH", "80", TRUE);
	env = g_environ_setenv(env, "MAN_KEEP_FORMATTING", "", TRUE);
	std::vector<char *> argv;
	for (const std::string &word : command)
		argv.push_back(const_cast<char *>(word.c_str()));
	argv.push_back(nullptr);
	gchar *out = nullptr, *err = nullptr;
	gint wait_status = 0;
	GError *error = nullptr;
	const mirvo::test::TempDir folder("mirvo-command-line");
	if (!g_spawn_sync(folder.path().c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr,
	                  &out, &err, &wait_status, &error)) {
		ADD_FAILURE() << "cannot run " << command[0] << ": " << error->message;
		g_error_free(error);
	} else {
		result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
	}
	result.out = out ? out : "";
	result.err = err ? err : "";
	g_free(out);
	g_free(err);
	g_strfreev(env);
	return result;
}

RunResult run(const std::string &program, const char *arg)
{
	return run_command({program, arg});
}

// An option named in the help text as a word of its own: "-n," or "--frames=N",
// not "-n" found inside "--frames".
bool names_option(const std::string &help, const std::string &option)
{
	for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
		bool starts = at == 0 || help[at - 1] == ' ' || help[at - 1] == '[' || help[at - 1] == '\n';
		size_t end = at + option.size();
		bool ends = end == help.size() || !(g_ascii_isalnum(help[end]) || help[end] == '-');
		if (starts && ends)
			return true;
	}
	return false;
}

class CommandLine : public ::testing::TestWithParam<ProgramCase> {};

// Catches a program without --help or -h, one that prints its help on
// standard error or exits non-zero after it, or a help text that leaves an
// option out.
TEST_P(CommandLine, HelpNamesEveryOption)
{
	const ProgramCase &c = GetParam();
	std::string program = path_of(c.program);
	ASSERT_FALSE(program.empty()) << c.program << " is not built";
	for (const char *help : {"--help", "-h"}) {
		RunResult result = run(program, help);
		EXPECT_EQ(result.status, 0) << help << ": " << result.err;
		EXPECT_EQ(result.err, "") << help;
		for (const std::string &option : c.options)
			EXPECT_TRUE(names_option(result.out, option)) << help << " does not name " << option
			                                              << ":\n" << result.out;
	}
}

// Catches an unknown option taken as an argument (mirvo-streams once took
// "--help" for a stream count), a refusal without the option's name or the
// hint, or one that exits with another status than a bad command line's.
TEST_P(CommandLine, UnknownOptionIsRefused)
{
	const ProgramCase &c = GetParam();
	std::string program = path_of(c.program);
	ASSERT_FALSE(program.empty()) << c.program << " is not built";
	RunResult result = run(program, "--no-such-option");
	EXPECT_EQ(result.status, 2) << result.err;
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
	EXPECT_NE(result.err.find("--no-such-option"), std::string::npos) << result.err;
	EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
}

// Catches an installed program without --version, one that prints it
// elsewhere or fails after it, or one that names another release than the
// build's (the header's version, which the build's own is read from).
TEST_P(CommandLine, VersionNamesTheRelease)
{
	const ProgramCase &c = GetParam();
	if (!c.installed)
		GTEST_SKIP() << c.program << " is not installed";
	std::string program = path_of(c.program);
	ASSERT_FALSE(program.empty()) << c.program << " is not built";
	RunResult result = run(program, "--version");
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");
	std::string first = result.out.substr(0, result.out.find('\n'));
	EXPECT_EQ(first, std::string(c.program) + " (libmirvo) " MIRVO_EXPECTED_VERSION) << result.out;
}

// The installed programs' manual pages, rendered as man shows them. Catches
// a page that is missing, that groff warns about, or that leaves out an
// option, the name line or the synopsis.
TEST_P(CommandLine, ManualPageRendersEveryOption)
{
	const ProgramCase &c = GetParam();
	if (!c.installed)
		GTEST_SKIP() << c.program << " is not installed";
	std::string page = std::string(MIRVO_MAN_DIR "/") + c.program + ".1";
	ASSERT_TRUE(g_file_test(page.c_str(), G_FILE_TEST_EXISTS)) << page;
	ASSERT_TRUE(g_file_test(MIRVO_MAN, G_FILE_TEST_IS_EXECUTABLE))
	    << "man is missing (scripts/install-deps.sh installs it)";
	RunResult result = run_command({MIRVO_MAN, "--warnings", "-P", "cat", "-l", page});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");
	// man marks hyphens it may break at and justifies lines with spaces: the
	// text is compared without the marks and with single spaces.
	std::string text;
	for (size_t at = 0; at < result.out.size(); ++at) {
		if (result.out.compare(at, 3, "\xe2\x80\x90") == 0) {
			at += 2;
			continue;
		}
		if (result.out[at] == ' ' && !text.empty() && text.back() == ' ')
			continue;
		text += result.out[at];
	}
	EXPECT_NE(text.find("NAME\n " + std::string(c.program) + " - "), std::string::npos) << text;
	EXPECT_NE(text.find("SYNOPSIS\n " + std::string(c.program)), std::string::npos) << text;
	for (const std::string &option : c.options)
		EXPECT_TRUE(names_option(text, option)) << "the page does not name " << option << ":\n"
		                                        << text;
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(kPrograms),
                         mirvo::test::CaseName());

// A number out of its range, or no number, is refused as a bad command
// line naming what it needs: status 2, one line on standard error, nothing
// done; where a row gives the range, the refusal and --help both state it.
// Catches a limit that the user only learns by hitting it. Catches a parser that reads "-18446744073709551615" as 1 (strtoul
// negates what it read, and the negation of its largest number is 1), one
// that takes "5x" for 5, or a bound left out.
struct BadNumberCase {
	const char *name;
	const char *program;
	std::vector<std::string> args;
	const char *named;            // in the refusal
	const char *range = nullptr;  // in the refusal and in --help
	MIRVO_PRINT_AS_NAME(BadNumberCase)
};

constexpr char kWrapsToOne[] = "-18446744073709551615";

const BadNumberCase kBadNumbers[] = {
	{"GrabNoFrames", "mirvo-grab", {"-n", "0"}, "-n/--frames"},
	{"GrabFramesWrapping", "mirvo-grab", {"-n", kWrapsToOne}, "-n/--frames"},
	{"GrabFramesNotANumber", "mirvo-grab", {"--frames=5x"}, "-n/--frames"},
	{"EventLoopFramesWrapping", "mirvo-event-loop", {"-n", kWrapsToOne}, "-n/--frames"},
	{"EventLoopStallPastADay", "mirvo-event-loop", {"--stall=86400001"}, "-s/--stall",
	 "1 to 86400000"},
	{"EventLoopNoStall", "mirvo-event-loop", {"-s", "0"}, "-s/--stall", "1 to 86400000"},
	{"StreamsPastTheLimit", "mirvo-streams", {"100001"}, "FRAMES"},
	{"StreamsWrapping", "mirvo-streams", {"--", kWrapsToOne}, "FRAMES"},
	{"NativeGrabChannelWrapping", "mirvo-native-grab", {"-c", kWrapsToOne}, "-c/--channel"},
	{"NativeGrabImagesWrapping", "mirvo-native-grab", {"-n", kWrapsToOne}, "-n/--images"},
	{"NativeGrabImagesPastTheLimit", "mirvo-native-grab", {"-n", "100000001"}, "-n/--images",
	 "1 to 100000000"},
	{"NativeGrabChannelPastTheLimit", "mirvo-native-grab", {"--channel=1001"}, "-c/--channel",
	 "1 to 1000"},
	{"NativeGrabHeightWrapping", "mirvo-native-grab", {std::string("5x") + kWrapsToOne}, "height"},
	{"InfoChannelWrapping", "mirvo-info", {"-c", kWrapsToOne}, "-c/--channel"},
	{"InfoChannelPastTheLimit", "mirvo-info", {"-c", "1001"}, "-c/--channel", "1 to 1000"},
	{"InfoTimeoutWrapping", "mirvo-info", {"--timeout", kWrapsToOne}, "-t/--timeout"},
	{"InfoNoTimeout", "mirvo-info", {"-t", "0"}, "-t/--timeout"},
};

class BadNumber : public ::testing::TestWithParam<BadNumberCase> {};

TEST_P(BadNumber, IsRefused)
{
	const BadNumberCase &c = GetParam();
	std::string program = path_of(c.program);
	ASSERT_FALSE(program.empty()) << c.program << " is not built";
	// A program that takes the number goes on to run, and mirvo-event-loop
	// retries for ever without a bus: the time limit turns that into a
	// failure here rather than a hang.
	gchar *limit = g_find_program_in_path("timeout");
	ASSERT_NE(limit, nullptr) << "no timeout program (coreutils)";
	std::vector<std::string> command{limit, "60", program};
	g_free(limit);
	command.insert(command.end(), c.args.begin(), c.args.end());
	RunResult result = run_command(command);
	EXPECT_EQ(result.status, 2) << result.out << result.err;
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
	EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
	if (c.range) {
		EXPECT_NE(result.err.find(c.range), std::string::npos) << result.err;
		RunResult help = run_command({program, "--help"});
		EXPECT_NE(help.out.find(c.range), std::string::npos) << help.out;
	}
}

INSTANTIATE_TEST_SUITE_P(Programs, BadNumber, ::testing::ValuesIn(kBadNumbers),
                         mirvo::test::CaseName());

// Every program the build makes has a row above, so a new one cannot go
// without these checks.
TEST(CommandLineTable, CoversEveryProgram)
{
	for (const BuiltProgram &built : kBuiltPrograms) {
		bool listed = std::any_of(std::begin(kPrograms), std::end(kPrograms),
		                          [&](const ProgramCase &c) { return built.name == std::string(c.program); });
		EXPECT_TRUE(listed) << built.name << " has no row in kPrograms";
	}
}

} // namespace
