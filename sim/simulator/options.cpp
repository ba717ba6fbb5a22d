// SPDX-License-Identifier: MIT
#include "sim/simulator/options.h"

#include "sim/simulator/camera.h"
#include "sim/simulator/faults.h"
#include "sim/simulator/text.h"

#include <mirvo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirvo::sim {
namespace {

// Turns the command line into an Options and writes the --help text, both from one table whose
// rows carry a setter that stores the argument. parse_options looks each option up, runs its
// setter in command-line order, takes the remaining words as the command and only then checks what
// depends on several options together. help_text walks the same rows and adds the camera file's
// help and the fault kinds from their own table, so a new row is both parsed and documented
// without touching either function.
struct OptionInfo {
	char short_name;  // 0: none
	const char *long_name;
	const char *argument;  // nullptr: takes none
	const char *meaning;
	// With nullptr, the help prints no "default:" line for the option.
	const char *default_text;
	// A plain function pointer, so the table's lambdas cannot capture anything. The argument is
	// nullptr for a row that takes none. Otherwise it may point into a string that lives only for
	// one round of the parsing loop, so a setter has to copy the text, as assigning to a
	// std::string does.
	void (*set)(Options *options, const char *argument);
};

// The help lists the options in the order of these rows.
const OptionInfo kOptions[] = {
	{'c', "camera", "FILE", "the camera to simulate, described by a camera file as below",
	 "the built-in camera, which --print-camera shows",
	 [](Options *o, const char *a) { o->camera_file = a; }},
	{'f', "fast", nullptr, "serve frames and images as fast as they are asked for",
	 "each stream's fps, and images at the period the library asks for",
	 [](Options *o, const char *) { o->fast = true; }},
	{0, "log", "FILE", "append everything the simulator reports to FILE",
	 "standard error", [](Options *o, const char *a) { o->log_file = a; }},
	{0, "sysroot", "DIR",
	 "the camera's sysroot, for a COMMAND built for the camera, which runs under qemu-mipsel "
	 "with the camera build of the simulator's preload library",
	 "$MIRVO_SYSROOT", [](Options *o, const char *a) { o->sysroot = a; }},
	{0, "control", "SOCKET",
	 "send the fault command given in place of COMMAND to a running simulator's control socket "
	 "($MIRVO_SIM_CONTROL in its COMMAND's environment), print the answer and exit: 0 taken, 1 "
	 "refused, 2 nobody answers within 10 s (connecting, sending and answering in all); an "
	 "empty SOCKET, and a word holding a line break or a carriage return (a second command), "
	 "are refused with 2, sending nothing",
	 nullptr, [](Options *o, const char *a) {
		 // Kept apart from the text, so that an empty SOCKET can be told from no --control at all.
		 o->control_given = true;
		 o->control = a;
	 }},
	{0, "print-camera", nullptr,
	 "print the camera in use (the built-in one, or --camera FILE as read) with a comment on "
	 "every key, and exit",
	 nullptr, [](Options *o, const char *) { o->print_camera = true; }},
	{'v', "verbose", nullptr,
	 "also report the simulated platform's side: each open command the daemon receives and its "
	 "reply (with the reason for a refusal), each session's frames and how it ended, each D-Bus "
	 "call answered and each driver command",
	 "off", [](Options *o, const char *) { o->verbose = true; }},
	{'h', "help", nullptr, "print this help and exit", nullptr,
	 [](Options *o, const char *) { o->help = true; }},
	// Answered at once, as nothing has started yet.
	{0, "version", nullptr, "print the version and exit", nullptr,
	 [](Options *, const char *) {
		 std::printf("mirvo-sim (libmirvo) %d.%d.%d\n", MIRVO_VERSION_MAJOR, MIRVO_VERSION_MINOR,
		             MIRVO_VERSION_MICRO);
		 // Exits from inside the parsing loop, so words after --version are not looked at, while a
		 // bad option before it is still reported. The flush makes a failed write, such as to a
		 // full disk, end with status 1.
		 std::exit(std::fflush(stdout) == 0 ? 0 : 1);
	 }},
};

// Matches the whole name only: "--verb" is unknown, not short for --verbose.
const OptionInfo *find_long(const std::string &name)
{
	for (const OptionInfo &option : kOptions)
		if (name == option.long_name)
			return &option;
	return nullptr;
}

const OptionInfo *find_short(char name)
{
	// Rows without a letter hold 0 and are skipped, so they can be reached by their long name
	// only.
	for (const OptionInfo &option : kOptions)
		if (option.short_name && name == option.short_name)
			return &option;
	return nullptr;
}

// Text under an option or an action, six columns in.
std::string wrapped(const std::string &text)
{
	return wrap_text(text, "      ", 78);
}

std::string unknown(const std::string &given)
{
	return "unknown option " + given + "; try mirvo-sim --help";
}

} // namespace

// Setters write into options as the words are read, so after a false return it may be partly
// filled. An option given twice keeps its last value, because the setters assign.
bool parse_options(int argc, char **argv, Options *options, std::string *error)
{
	// Skips the program's name. After the loop, this is the index of the command's first word.
	int at = 1;
	for (; at < argc; ++at) {
		std::string arg = argv[at];
		// The "--" itself is dropped, which allows a command that starts with a dash: "-- -x"
		// gives the command "-x".
		if (arg == "--") {
			++at;
			break;
		}
		// A lone "-" also starts the command. Stopping at the first plain word leaves the command
		// its own options: in "mirvo-sim -f prog -v", the -v belongs to prog.
		if (arg.size() < 2 || arg[0] != '-')
			break;
		if (arg[1] == '-') {
			// Only the first '=' splits the word, so a value may hold more of them: "--log=a=b"
			// gives the name "log" and the value "a=b". The position counts the two dashes, hence
			// the 2 taken off for the length: 5 - 2 = 3 here.
			std::size_t equals = arg.find('=');
			std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
			const OptionInfo *option = find_long(name);
			if (!option) {
				*error = unknown("--" + name);
				return false;
			}
			if (!option->argument) {
				// Refuses "--fast=1" instead of dropping the value unnoticed.
				if (equals != std::string::npos) {
					*error = "--" + name + " takes no value; try mirvo-sim --help";
					return false;
				}
				option->set(options, nullptr);
			} else if (equals != std::string::npos) {
				// The value may be empty, as in "--log=", which leaves the field as if the option
				// had not been given. An empty --control is caught after the loop.
				option->set(options, arg.c_str() + equals + 1);
			} else if (at + 1 < argc) {
				// Takes the next word whatever it looks like: "--log --fast" logs to a file named
				// "--fast". Advancing the index here keeps that word from being read again as an
				// option.
				option->set(options, argv[++at]);
			} else {
				*error = "--" + name + " needs a " + option->argument + "; try mirvo-sim --help";
				return false;
			}
			continue;
		}
		// One or more short options: "-fv", "-c FILE", "-cFILE".
		for (std::size_t i = 1; i < arg.size(); ++i) {
			const OptionInfo *option = find_short(arg[i]);
			if (!option) {
				*error = unknown(std::string("-") + arg[i]);
				return false;
			}
			if (!option->argument) {
				option->set(options, nullptr);
				// Goes on with the next letter of the same word, so "-fv" sets both.
				continue;
			}
			// The rest of the word is the value, and only a letter at the end of its word takes
			// the next one: "-fcFILE" sets fast and then the camera file "FILE". An '=' has no
			// special meaning here, so "-c=FILE" names the file "=FILE".
			if (i + 1 < arg.size())
				option->set(options, arg.c_str() + i + 1);
			else if (at + 1 < argc)
				option->set(options, argv[++at]);
			else {
				*error = std::string("-") + arg[i] + " needs a " + option->argument +
				         "; try mirvo-sim --help";
				return false;
			}
			// The argument used up the rest of the word. Without this, the letters of FILE in
			// "-cFILE" would be read as options too.
			break;
		}
	}
	// Empty when the options used up every word.
	options->command.assign(argv + at, argv + argc);
	// Checked after the loop, so that --help wins wherever it stands on the line.
	if (options->control_given && options->control.empty() && !options->help) {
		*error = "--control needs a SOCKET, not an empty word; try mirvo-sim --help";
		return false;
	}
	// With --control, the command holds the fault's words. None at all still passes here, so the
	// caller has to expect an empty command in that case.
	if (options->command.empty() && !options->help && !options->print_camera &&
	    !options->control_given) {
		*error = "no command given; try mirvo-sim --help";
		return false;
	}
	return true;
}

std::string help_text()
{
	std::string out =
		"Usage: mirvo-sim [OPTIONS] [--] COMMAND [ARGS...]\n"
		"       mirvo-sim --control SOCKET FAULT...\n"
		"\n"
		"Runs COMMAND, unmodified, on a simulated camera: a private system bus with the\n"
		"stream cache, image control and video control services, the streaming daemon,\n"
		"the camera driver's nodes and the resolution lists, all answering from the\n"
		"camera file. Every line COMMAND writes to the system log also appears on\n"
		"standard error (or in the --log FILE) as \"PROGRAM[PID]: PRIORITY: TEXT\".\n"
		"\n"
		"Options:\n";
	for (const OptionInfo &option : kOptions) {
		// Both forms are six columns wide ("  -c, " is 2 + 2 + 2), so the long names line up
		// whether or not there is a letter.
		std::string names = option.short_name ? std::string("  -") + option.short_name + ", "
		                                      : std::string("      ");
		names += std::string("--") + option.long_name;
		if (option.argument)
			names += std::string(" ") + option.argument;
		out += names + "\n";
		out += wrapped(option.meaning);
		if (option.default_text)
			out += wrapped(std::string("default: ") + option.default_text);
	}
	out += "\n"
	       "Camera file: a key file of these groups and keys; anything else is refused, with\n"
	       "its line and the nearest known name. A jpeg-folder whose pictures differ in\n"
	       "size from the stream's resolution is refused at start, naming the picture.\n"
	       "A channel is described once, by its number (01 is 1); a stream's NAME is one\n"
	       "word, as faults name it.\n";
	out += camera_file_help();
	// The limits in this text are written by hand. 86400s is kLongestTime from parse.h (24 * 3600
	// * 1000 ms), so a change there has to be repeated here.
	out += "\n"
	       "Faults: a [fault NAME] group of the camera file, or a control command\n"
	       "TARGET ACTION [PARAMETERS] [LASTS] sent while COMMAND runs (mirvo-sim --control\n"
	       "\"$MIRVO_SIM_CONTROL\" stream mjpeg stall 5s); TARGET clear or clear ends faults.\n"
	       "A time (start, lasts, delay) is at most 1 day (86400s), N frames at most\n"
	       "4294967295. The actions:\n";
	for (std::size_t i = 0; i < kFaultKindCount; ++i) {
		const FaultKind &kind = kFaultKinds[i];
		// An action without parameters has an empty string, not nullptr, as its first character is
		// read here. The test avoids a double space before the targets.
		out += std::string("  ") + kind.word + (*kind.parameters ? " " : "") + kind.parameters +
		       " (" + target_list(kind.hits) + ")\n";
		out += wrapped(kind.meaning);
	}
	// Fixed text, unlike the option and fault lists: nothing ties it to the code it describes, so
	// a change of a limit, an exit status or a variable has to be made here as well.
	out += "\n"
	       "The streaming daemon serves an open that asks for a codec, raw format and\n"
	       "resolution of one of the camera's streams (a pattern stream: also any of the\n"
	       "channels' resolutions); it refuses any other with a reply that is not \"OK\",\n"
	       "and --verbose says why. An fps above the channel's maximum framerate (the\n"
	       "open's camera=N, else channel 1) is served at that maximum, with a warning.\n"
	       "An fps that is not a number from 1 to 1000 is served at the stream's fps, and\n"
	       "a camera=N that is not a channel's number from 1 is taken as camera=1, each\n"
	       "with a warning too.\n"
	       "A channel the camera file does not describe has no resolution lists (NULL),\n"
	       "no framerate and no /dev/camN node. Only regular files are read: the camera\n"
	       "file (at most 1 MiB), JPEG pictures (64 MiB) and Y800 files (512 MiB).\n"
	       "A control connection that sends no complete line for 5 s, or leaves its\n"
	       "answers unread until they pile up, is closed.\n"
	       "\n"
	       "Frame timestamps: a session's stream captures frames on its own clock, at its\n"
	       "fps from the open on, whether they are asked for or not. A PULL gets the\n"
	       "latest frame captured that the session has not had yet, or waits for the\n"
	       "next one, and each frame's timestamp is the time it was captured, in\n"
	       "microseconds since 1970: a consumer slower than the stream misses frames and\n"
	       "sees them as gaps of whole frame periods, never a frame older than about one\n"
	       "period. A frame held back by a stall goes out, once the stall ends, as the\n"
	       "latest frame captured then: the frames of the stall are missed, as a\n"
	       "sensor's would be. With --fast, the n-th frame goes out as soon as it is\n"
	       "asked for, stamped n frame periods after the open.\n"
	       "\n"
	       "Signals: the first SIGINT, SIGTERM, SIGHUP or SIGQUIT is passed on to\n"
	       "COMMAND; a second one, or 5 s without COMMAND ending, kills COMMAND and every\n"
	       "process it started. Processes COMMAND leaves running when it ends get\n"
	       "SIGTERM, and SIGKILL 2 s later. Killed itself (SIGKILL), mirvo-sim takes\n"
	       "COMMAND with it, and its private bus ends too; processes COMMAND started stay,\n"
	       "and so does its folder in TMPDIR until the next mirvo-sim there removes it:\n"
	       "the files a simulator makes there, never what a link leads to, and the\n"
	       "folder itself unless it holds other files, which are left with a message.\n"
	       "\n"
	       "Exit status:\n"
	       "  COMMAND's status, or 128 + N when a signal N ended it\n"
	       "  2    a bad option or camera file, or the simulated platform did not start\n"
	       "  127  COMMAND could not be run\n"
	       "\n"
	       "Environment:\n"
	       "  TMPDIR                   where the simulator's folder (bus, sockets) is made\n"
	       "                           while COMMAND runs (default: /tmp); any name, but\n"
	       "                           at most 64 bytes long, for the sockets' paths;\n"
	       "                           COMMAND gets absolute paths, even when TMPDIR is\n"
	       "                           relative\n"
	       "  LD_PRELOAD               kept for COMMAND, after the simulator's own library,\n"
	       "                           which comes after the sanitizer runtime (libasan,\n"
	       "                           libtsan, ...) COMMAND links against, if any\n"
	       "  DBUS_SYSTEM_BUS_ADDRESS  set for COMMAND: the private system bus\n"	       "  TSAN_OPTIONS             for a COMMAND linked against the ThreadSanitizer\n"
	       "                           runtime, suppressions=FILE of GLib's internals is\n"
	       "                           added, unless a suppressions=FILE flag of its\n"
	       "                           own names one already\n"
	       "  MIRVO_SYSROOT            the camera's sysroot when --sysroot gives none\n"
	       "  MIRVO_SIM_CONTROL        set for COMMAND: the control socket's path\n"
	       "  MIRVO_SIM_*              set for COMMAND, read by the simulator's preloaded\n"
	       "                           library; those already set are not passed on\n";
	return out;
}

} // namespace mirvo::sim
