// mirvo-sim [OPTIONS] -- COMMAND [ARGS...]
//
// Runs COMMAND on a simulated camera: a private system bus carrying the
// stream cache, image control and video control services, the streaming
// daemon on a private socket, and the camera driver's device nodes emulated
// inside COMMAND by a preloaded library. Exits with COMMAND's status and
// leaves nothing behind.
#include "camera.h"
#include "launch.h"
#include "platform.h"
#include "private_bus.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

using mirvo::sim::Camera;

struct Options {
	gchar *camera_file = nullptr;
	gchar *sysroot = nullptr;
	gboolean fast = FALSE;
	gboolean print_camera = FALSE;
	gboolean verbose = FALSE;
	gchar **command = nullptr;

	~Options()
	{
		g_free(camera_file);
		g_free(sysroot);
		g_strfreev(command);
	}
};

// The simulator's folder: sockets, the bus configuration and the camera
// description live here while COMMAND runs, and go with it.
class RunFolder {
public:
	bool make(std::string *error)
	{
		GError *gerror = nullptr;
		gchar *made = g_dir_make_tmp("mirvo-sim-XXXXXX", &gerror);
		if (!made) {
			*error = gerror->message;
			g_error_free(gerror);
			return false;
		}
		path_ = made;
		g_free(made);
		return true;
	}
	~RunFolder()
	{
		if (path_.empty())
			return;
		if (GDir *dir = g_dir_open(path_.c_str(), 0, nullptr)) {
			while (const gchar *name = g_dir_read_name(dir))
				g_remove((path_ + "/" + name).c_str());
			g_dir_close(dir);
		}
		g_rmdir(path_.c_str());
	}
	const std::string &path() const { return path_; }

private:
	std::string path_;
};

int fail(const std::string &message)
{
	std::fprintf(stderr, "mirvo-sim: %s\n", message.c_str());
	return 2;
}

std::vector<std::string> child_environment(const mirvo::sim::Platform &platform,
                                           const std::string &bus_address)
{
	std::vector<std::string> env;
	const char *preload = nullptr;
	for (char **entry = environ; *entry; ++entry) {
		if (g_str_has_prefix(*entry, "LD_PRELOAD="))
			preload = *entry + 11;
		else if (!g_str_has_prefix(*entry, "DBUS_SYSTEM_BUS_ADDRESS=") &&
		         !g_str_has_prefix(*entry, "MIRVO_SIM_"))
			env.emplace_back(*entry);
	}
	std::string preloads = platform.preload_libraries();
	if (preload && *preload)
		preloads += std::string(":") + preload;
	env.push_back("LD_PRELOAD=" + preloads);
	env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_address);
	for (const std::string &setting : platform.environment())
		env.push_back(setting);
	return env;
}

// Runs the command with the stop signals forwarded to it; returns its status
// in the shell's terms (128 + signal for a command killed by a signal).
int run_command(char **command, const std::vector<std::string> &env, const sigset_t &stop_signals,
                bool verbose)
{
	std::vector<char *> envp;
	for (const std::string &entry : env)
		envp.push_back(const_cast<char *>(entry.c_str()));
	envp.push_back(nullptr);

	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t none, defaults;
	sigemptyset(&none);
	sigfillset(&defaults);
	posix_spawnattr_setsigmask(&attributes, &none);
	posix_spawnattr_setsigdefault(&attributes, &defaults);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	pid_t child;
	int spawned = posix_spawnp(&child, command[0], nullptr, &attributes, command, envp.data());
	posix_spawnattr_destroy(&attributes);
	if (spawned != 0) {
		std::fprintf(stderr, "mirvo-sim: cannot run %s: %s\n", command[0], std::strerror(spawned));
		return 127;
	}
	if (verbose)
		std::fprintf(stderr, "mirvo-sim: running %s (pid %d)\n", command[0], int(child));

	for (;;) {
		siginfo_t info;
		if (sigwaitinfo(&stop_signals, &info) < 0)
			continue;
		if (info.si_signo != SIGCHLD) {
			kill(child, info.si_signo);
			continue;
		}
		int status;
		pid_t done = waitpid(child, &status, WNOHANG);
		if (done != child)
			continue;
		if (WIFEXITED(status))
			return WEXITSTATUS(status);
		if (WIFSIGNALED(status)) {
			if (verbose)
				std::fprintf(stderr, "mirvo-sim: %s ended by signal %d\n", command[0],
				             WTERMSIG(status));
			return 128 + WTERMSIG(status);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	Options options;
	const GOptionEntry entries[] = {
		{"camera", 'c', 0, G_OPTION_ARG_FILENAME, &options.camera_file,
		 "Camera description (a key file); the built-in camera otherwise", "FILE"},
		{"fast", 'f', 0, G_OPTION_ARG_NONE, &options.fast,
		 "Deliver frames as fast as possible instead of at the stream's fps", nullptr},
		{"print-camera", 0, 0, G_OPTION_ARG_NONE, &options.print_camera,
		 "Print the built-in camera description and exit", nullptr},
		{"verbose", 'v', 0, G_OPTION_ARG_NONE, &options.verbose, "Say what is started", nullptr},
		{"sysroot", 0, 0, G_OPTION_ARG_FILENAME, &options.sysroot,
		 "Sysroot of a COMMAND built for the camera, run under qemu-mipsel "
		 "(default: $MIRVO_SYSROOT)", "DIR"},
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &options.command, nullptr,
		 "-- COMMAND [ARGS...]"},
		{},
	};
	GOptionContext *context = g_option_context_new("-- COMMAND [ARGS...]");
	g_option_context_set_summary(context,
	                             "Runs COMMAND on a simulated camera: its system bus services, "
	                             "streaming daemon and camera driver.");
	g_option_context_add_main_entries(context, entries, nullptr);
	GError *error = nullptr;
	bool parsed = g_option_context_parse(context, &argc, &argv, &error);
	g_option_context_free(context);
	if (!parsed) {
		int status = fail(std::string(error->message) + " (see mirvo-sim --help)");
		g_error_free(error);
		return status;
	}
	if (options.print_camera) {
		std::fputs(mirvo::sim::kDefaultCamera, stdout);
		return 0;
	}
	if (!options.command || !options.command[0])
		return fail("no command given: mirvo-sim [OPTIONS] -- COMMAND [ARGS...]");

	Camera camera;
	std::string message;
	bool loaded = options.camera_file
	                  ? mirvo::sim::load_camera_file(options.camera_file, &camera, &message)
	                  : mirvo::sim::parse_camera(mirvo::sim::kDefaultCamera, "built-in camera",
	                                             &camera, &message);
	if (!loaded)
		return fail("bad camera description: " + message);

	// Stop signals and SIGCHLD are taken by sigwaitinfo() only; blocked
	// before any thread starts so that every thread inherits the mask.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
		sigaddset(&stop_signals, signal_number);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

	RunFolder folder;
	if (!folder.make(&message))
		return fail("cannot make a folder: " + message);
	mirvo::sim::PrivateBus bus;
	if (!bus.start(folder.path(), options.verbose, &message))
		return fail(message);
	if (options.verbose)
		std::fprintf(stderr, "mirvo-sim: system bus at %s\n", bus.address().c_str());

	mirvo::sim::Platform platform(camera, folder.path(), options.fast);
	if (!platform.start(bus.address(), &message))
		return fail(message);
	if (options.verbose)
		std::fprintf(stderr, "mirvo-sim: streaming daemon at %s\n", platform.daemon_socket().c_str());

	mirvo::sim::Launch launch(options.command, child_environment(platform, bus.address()));
	if (!launch.prepare(options.sysroot, &message))
		return fail(message);
	int status = run_command(launch.argv(), launch.env(), stop_signals, options.verbose);
	platform.stop();
	bus.stop();
	return status;
}
