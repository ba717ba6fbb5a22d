// SPDX-License-Identifier: MIT
// The example programs say why a stream did not open: the library's reason,
// with the daemon's answer (all 16 bytes of it) when it refused, one row per
// cause the simulated camera can bring about.
#include "tests/support/case_name.h"
#include "tests/sim/simulator_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using mirvo::test::RunResult;
using mirvo::test::Simulator;

const char kCamera[] =
	"[channel 1]\n"
	"resolutions=640x480\n"
	"[stream mjpeg]\n"
	"media-type=image/jpeg\n"
	"properties=resolution=640x480&fps=15\n";

struct OpenFailureCase {
	const char *name;
	bool simulated;                 // run under mirvo-sim (else: no daemon at all)
	const char *faults;             // [fault] groups added to the camera
	std::vector<std::string> args;  // mirvo-grab's media type and properties
	const char *line;               // what it says on standard error
	MIRVO_PRINT_AS_NAME(OpenFailureCase)
};

const OpenFailureCase kCases[] = {
	{"Refused", true, "", {"image/jpeg", "resolution=320x240"},
	 "cannot open a image/jpeg stream with \"resolution=320x240\": The streaming daemon refused "
	 "the stream. Its answer: \"NO bad resolutio\"."},
	{"RefusedByFault", true, "[fault f]\nhits=daemon\ndoes=refuse\n",
	 {"image/jpeg", "resolution=640x480"},
	 "cannot open a image/jpeg stream with \"resolution=640x480\": The streaming daemon refused "
	 "the stream. Its answer: \"NO refused      \"."},
	{"BadArgument", true, "", {"image/bogus", ""},
	 "cannot open a image/bogus stream with \"\": The media type or the media properties were "
	 "refused."},
	{"NoDaemon", false, "", {"image/jpeg", "resolution=640x480"},
	 "cannot open a image/jpeg stream with \"resolution=640x480\": The streaming daemon is not "
	 "running. (No such file or directory)"},
};

class OpenFailure : public Simulator, public ::testing::WithParamInterface<OpenFailureCase> {};

// Catches a program that says only that the stream did not open, or whose
// reason is another cause's, or that drops the daemon's answer.
TEST_P(OpenFailure, GrabSaysWhy)
{
	const OpenFailureCase &c = GetParam();
	std::ofstream(work_ + "/camera.ini") << kCamera << c.faults;
	std::vector<std::string> args;
	if (c.simulated)
		args = {"--fast", "--camera", "camera.ini", "--"};
	args.insert(args.end(), {MIRVO_GRAB, "-q", "-n", "1"});
	args.insert(args.end(), c.args.begin(), c.args.end());
	RunResult result;
	if (c.simulated) {
		result = run(args);
	} else {
		// The program alone, where the daemon's socket does not exist.
		std::vector<char *> argv;
		for (std::string &word : args)
			argv.push_back(word.data());
		argv.push_back(nullptr);
		gchar *out = nullptr, *err = nullptr;
		gint status = 0;
		gchar **env = g_environ_setenv(g_get_environ(), "DBUS_SYSTEM_BUS_ADDRESS",
		                               "unix:path=/nonexistent", TRUE);
		ASSERT_TRUE(g_spawn_sync(work_.c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr,
		                         &out, &err, &status, nullptr));
		g_strfreev(env);
		result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		result.out = out;
		result.err = err;
		g_free(out);
		g_free(err);
	}
	EXPECT_EQ(result.status, 1) << result.err;
	EXPECT_NE(result.err.find(std::string(c.line) + "\n"), std::string::npos) << result.err;
	EXPECT_EQ(result.err.find("system log"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Causes, OpenFailure, ::testing::ValuesIn(kCases), mirvo::test::CaseName());

} // namespace
