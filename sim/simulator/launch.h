/* SPDX-License-Identifier: MIT */
#pragma once

// How mirvo-sim starts the application. A program for the PC runs as it is;
// when mirvo-sim runs from an installation, that installation's library folder
// is added to the program's library path, so a program linked against the
// installed libmirvo without a run path finds it. A program for the camera (an
// ELF program of the camera's machine) runs under qemu-user with the camera's
// sysroot, and the camera build of the preload library in place of the PC's.

#include <string>
#include <utility>
#include <vector>

namespace mirvo::sim {

// ThreadSanitizer suppressions for GLib, GObject and GIO, which are not
// built with it: every report with a frame of theirs is taken as theirs.
inline constexpr char kGlibTsanSuppressions[] =
	"# GLib is not built with ThreadSanitizer: its atomics, reference counts\n"
	"# and worker threads look like data races to the runtime.\n"
	"race:libglib-2.0.so\n"
	"race:libgobject-2.0.so\n"
	"race:libgio-2.0.so\n";

class Launch {
public:
	// `command` is the application and its arguments (NULL-terminated),
	// `env` the environment prepared for it as for a program for the PC,
	// with the PC's preload library in LD_PRELOAD ahead of the caller's.
	Launch(char **command, std::vector<std::string> env);

	// Works out how to run the command. `sysroot` names the camera's sysroot
	// (NULL: the MIRVO_SYSROOT environment variable); only a program for the
	// camera needs one. False, with the reason, when the command cannot be run.
	bool prepare(const char *sysroot, std::string *error);

	// A ThreadSanitizer suppression file that prepare() names in TSAN_OPTIONS
	// for a program linked against the TSan runtime, unless TSAN_OPTIONS
	// names one already; "" (the default): none.
	void set_tsan_suppressions(std::string path) { tsan_suppressions_ = std::move(path); }

	// The program to start and its arguments (NULL-terminated), and its
	// environment; valid while the Launch lives.
	char **argv();
	const std::vector<std::string> &env() const { return env_; }

private:
	std::vector<std::string> args_;
	std::vector<char *> argv_;
	std::vector<std::string> env_;
	std::string tsan_suppressions_;
};

} // namespace mirvo::sim
