// SPDX-License-Identifier: MIT
// How mirvo-sim starts a command: a program for the PC as it is, a program
// for the camera under qemu-mipsel with the sysroot and the sysroot's preload
// library, anything else refused with a message that says what to do.
#include "tests/support/case_name.h"
#include "sim/simulator/launch.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Header {
	unsigned char elf_class;
	unsigned char data;
	uint16_t machine;
};

struct LaunchCase {
	const char *name;
	Header header;               // of the command's program
	const char *sysroot;         // "": none given; "root": the case's sysroot folder
	bool preload_in_sysroot;     // the sysroot holds usr/lib/mirvo/libmirvo_sim_preload.so
	const char *message;         // nullptr: runs under qemu-mipsel
	MIRVO_PRINT_AS_NAME(LaunchCase)
};

constexpr Header kMipsel{ELFCLASS32, ELFDATA2LSB, EM_MIPS};

const LaunchCase kCases[] = {
	{"CameraProgram", kMipsel, "root", true, nullptr},
	{"CameraProgramWithoutSysroot", kMipsel, "", true,
	 "is a 32-bit MIPS little-endian program: name the sysroot it runs in with --sysroot DIR or "
	 "MIRVO_SYSROOT"},
	{"SysrootMissing", kMipsel, "no-such-folder", true, "no sysroot at no-such-folder"},
	{"SysrootWithoutPreload", kMipsel, "root", false, "holds no libmirvo_sim_preload.so"},
	{"BigEndianMips", {ELFCLASS32, ELFDATA2MSB, EM_MIPS}, "root", true,
	 "is a program for another machine (ELF class 1, machine 8), which mirvo-sim cannot run"},
	{"Mips64", {ELFCLASS64, ELFDATA2LSB, EM_MIPS}, "root", true, "which mirvo-sim cannot run"},
	{"Arm64", {ELFCLASS64, ELFDATA2LSB, EM_AARCH64}, "root", true, "(ELF class 2, machine 183)"},
};

class LaunchTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(work_.empty());
		const char *preload = g_getenv("LD_PRELOAD");
		saved_preload_ = preload ? preload : "";
		had_preload_ = preload != nullptr;
		const char *sysroot = g_getenv("MIRVO_SYSROOT");
		saved_sysroot_ = sysroot ? sysroot : "";
		had_sysroot_ = sysroot != nullptr;
		g_unsetenv("MIRVO_SYSROOT");
	}
	void TearDown() override
	{
		if (had_preload_)
			g_setenv("LD_PRELOAD", saved_preload_.c_str(), TRUE);
		else
			g_unsetenv("LD_PRELOAD");
		if (had_sysroot_)
			g_setenv("MIRVO_SYSROOT", saved_sysroot_.c_str(), TRUE);
	}

	std::string make_dir(const std::string &relative)
	{
		std::string path = work_;
		gchar **parts = g_strsplit(relative.c_str(), "/", -1);
		for (gchar **part = parts; *part; ++part) {
			path += std::string("/") + *part;
			g_mkdir(path.c_str(), 0700);
		}
		g_strfreev(parts);
		return path;
	}
	std::string make_file(const std::string &path, const std::string &bytes)
	{
		std::ofstream(path, std::ios::binary) << bytes;
		return path;
	}
	// The first bytes of an ELF executable: identification, e_type, e_machine.
	std::string make_program(const Header &header)
	{
		std::string bytes = ELFMAG;
		bytes += char(header.elf_class);
		bytes += char(header.data);
		bytes += char(EV_CURRENT);
		bytes.resize(EI_NIDENT, '\0');
		bool big = header.data == ELFDATA2MSB;
		for (uint16_t field : {uint16_t(ET_EXEC), header.machine}) {
			bytes += char(big ? field >> 8 : field & 0xff);
			bytes += char(big ? field & 0xff : field >> 8);
		}
		bytes.resize(64, '\0');
		return make_file(work_ + "/app", bytes);
	}

	mirvo::test::TempDir dir_{"mirvo-launch-test"};
	std::string work_ = dir_.path();
	std::string saved_preload_, saved_sysroot_;
	bool had_preload_ = false, had_sysroot_ = false;
};

class Launching : public LaunchTest, public ::testing::WithParamInterface<LaunchCase> {};

std::vector<std::string> strings(char **argv)
{
	std::vector<std::string> out;
	for (; *argv; ++argv)
		out.emplace_back(*argv);
	return out;
}

// Each kind of program, sysroot and sysroot contents. Catches a program for
// the camera started directly (the loader fails with "No such file"), the PC's
// preload library handed to the emulated program, a wrong byte order read
// from the header, or a refusal that does not say what to give.
TEST_P(Launching, RunsOrRefuses)
{
	const LaunchCase &c = GetParam();
	std::string program = make_program(c.header);
	std::string root = make_dir("root");
	std::string preload;
	if (c.preload_in_sysroot) {
		make_dir("root/usr/lib/mirvo");
		preload = make_file(root + "/usr/lib/mirvo/libmirvo_sim_preload.so", "");
	}
	std::string sysroot = std::string(c.sysroot) == "root" ? root : c.sysroot;
	g_setenv("LD_PRELOAD", "/caller/own.so", TRUE);
	char *command[] = {program.data(), const_cast<char *>("-n"), const_cast<char *>("3"), nullptr};
	mirvo::sim::Launch launch(command, {"LD_PRELOAD=/pc/libmirvo_sim_preload.so:/caller/own.so",
	                                    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/bus"});
	std::string error;
	bool ok = launch.prepare(sysroot.empty() ? nullptr : sysroot.c_str(), &error);
	if (c.message) {
		EXPECT_FALSE(ok);
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
		return;
	}
	ASSERT_TRUE(ok) << error;
	EXPECT_EQ(strings(launch.argv()),
	          (std::vector<std::string>{"qemu-mipsel", "-L", root, "-E",
	                                    "LD_PRELOAD=" + preload + ":/caller/own.so", "-0", program,
	                                    program, "-n", "3"}));
	// The emulator keeps the caller's preload list, without the PC's library.
	EXPECT_EQ(launch.env(), (std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/bus",
	                                                  "LD_PRELOAD=/caller/own.so"}));
}

INSTANTIATE_TEST_SUITE_P(Sim, Launching, ::testing::ValuesIn(kCases), mirvo::test::CaseName());

// MIRVO_SYSROOT stands in for the option, and the option wins over it.
TEST_F(LaunchTest, SysrootFromTheEnvironment)
{
	std::string program = make_program(kMipsel);
	std::string root = make_dir("root");
	make_dir("root/usr/lib/mirvo");
	make_file(root + "/usr/lib/mirvo/libmirvo_sim_preload.so", "");
	char *command[] = {program.data(), nullptr};
	g_setenv("MIRVO_SYSROOT", root.c_str(), TRUE);
	mirvo::sim::Launch from_env(command, {});
	std::string error;
	ASSERT_TRUE(from_env.prepare(nullptr, &error)) << error;
	EXPECT_EQ(strings(from_env.argv()).at(2), root);

	mirvo::sim::Launch from_option(command, {});
	EXPECT_FALSE(from_option.prepare((work_ + "/elsewhere").c_str(), &error));
	EXPECT_NE(error.find("no sysroot at " + work_ + "/elsewhere"), std::string::npos) << error;
}

// Programs for the PC, scripts and names looked up on PATH run as they are,
// with the environment they were given (no installation around this test).
TEST_F(LaunchTest, ProgramsForThePcRunAsTheyAre)
{
	std::string script = make_file(work_ + "/script", "#!/bin/sh\nexit 0\n");
	for (std::string name : {std::string("sh"), std::string("/bin/sh"), script}) {
		char *command[] = {name.data(), const_cast<char *>("-c"), const_cast<char *>("true"), nullptr};
		mirvo::sim::Launch launch(command, {"LD_PRELOAD=/pc/libmirvo_sim_preload.so"});
		std::string error;
		ASSERT_TRUE(launch.prepare(nullptr, &error)) << name << ": " << error;
		EXPECT_EQ(strings(launch.argv()), (std::vector<std::string>{name, "-c", "true"})) << name;
		EXPECT_EQ(launch.env(), (std::vector<std::string>{"LD_PRELOAD=/pc/libmirvo_sim_preload.so",
		                                                   "ASAN_OPTIONS=verify_asan_link_order=0"}))
			<< name;
	}
}

// A program linked against a sanitizer runtime gets it ahead of the preload
// library; the caller's own choice of the link order check is kept.
TEST_F(LaunchTest, SanitizerRuntimeComesFirst)
{
	struct Case {
		const char *program;
		const char *runtime;
		const char *asan_options;  // the caller's, nullptr: none
		const char *expected_options;
	};
	const Case cases[] = {
		{ASAN_PROBE, "libasan.so", nullptr, "verify_asan_link_order=0"},
		{TSAN_PROBE, "libtsan.so", "detect_leaks=0", "detect_leaks=0:verify_asan_link_order=0"},
		{ASAN_PROBE, "libasan.so", "verify_asan_link_order=1", "verify_asan_link_order=1"},
	};
	for (const Case &c : cases) {
		char *command[] = {const_cast<char *>(c.program), nullptr};
		std::vector<std::string> env = {"LD_PRELOAD=/pc/libmirvo_sim_preload.so:/caller/own.so"};
		if (c.asan_options)
			env.push_back(std::string("ASAN_OPTIONS=") + c.asan_options);
		mirvo::sim::Launch launch(command, env);
		std::string error;
		ASSERT_TRUE(launch.prepare(nullptr, &error)) << error;
		ASSERT_EQ(launch.env().size(), 2u);
		const std::string &preload = launch.env()[0];
		EXPECT_EQ(preload.rfind(std::string("LD_PRELOAD=") + c.runtime, 0), 0u) << preload;
		EXPECT_NE(preload.find(":/pc/libmirvo_sim_preload.so:/caller/own.so"), std::string::npos)
			<< preload;
		EXPECT_EQ(launch.env()[1], std::string("ASAN_OPTIONS=") + c.expected_options);
	}
}

// A ThreadSanitizer program is given the simulator's suppressions for GLib,
// quoted, unless the caller's TSAN_OPTIONS names a file of its own; other
// programs are not.
TEST_F(LaunchTest, TsanProgramsGetGlibSuppressions)
{
	struct Case {
		const char *program;
		const char *tsan_options;  // the caller's, nullptr: none
		const char *expected;      // TSAN_OPTIONS given, nullptr: none
	};
	const Case cases[] = {
		{TSAN_PROBE, nullptr, "suppressions='/run dir/glib.supp'"},
		{TSAN_PROBE, "", "suppressions='/run dir/glib.supp'"},
		{TSAN_PROBE, "halt_on_error=1", "halt_on_error=1:suppressions='/run dir/glib.supp'"},
		{TSAN_PROBE, "suppressions=/mine.supp", "suppressions=/mine.supp"},
		{TSAN_PROBE, "halt_on_error=1 suppressions='/my dir/a.supp'",
		 "halt_on_error=1 suppressions='/my dir/a.supp'"},
		// Flags that merely hold the word name no file.
		{TSAN_PROBE, "xsuppressions=1", "xsuppressions=1:suppressions='/run dir/glib.supp'"},
		{TSAN_PROBE, "log_path=suppressions=x", "log_path=suppressions=x:suppressions='/run dir/glib.supp'"},
		{TSAN_PROBE, "suppressions=", "suppressions=:suppressions='/run dir/glib.supp'"},
		{ASAN_PROBE, nullptr, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.tsan_options ? c.tsan_options : "(none)");
		char *command[] = {const_cast<char *>(c.program), nullptr};
		std::vector<std::string> env;
		if (c.tsan_options)
			env.push_back(std::string("TSAN_OPTIONS=") + c.tsan_options);
		mirvo::sim::Launch launch(command, env);
		launch.set_tsan_suppressions("/run dir/glib.supp");
		std::string error;
		ASSERT_TRUE(launch.prepare(nullptr, &error)) << error;
		std::vector<std::string> given;
		for (const std::string &entry : launch.env())
			if (entry.rfind("TSAN_OPTIONS=", 0) == 0)
				given.push_back(entry.substr(13));
		EXPECT_EQ(given, c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
	}
}

} // namespace
