// mirvo-sim [OPTIONS] -- COMMAND [ARGS...]
// mirvo-sim --control SOCKET FAULT...
//
// Runs COMMAND on a simulated camera: a private system bus carrying the
// stream cache, image control and video control services, the streaming
// daemon on a private socket, and the camera driver's device nodes emulated
// inside COMMAND by a preloaded library. Exits with COMMAND's status and
// leaves nothing behind. Faults of the camera file run on their timeline;
// more are taken on a control socket while COMMAND runs, which the second
// form sends to.
#include "camera.h"
#include "fault_engine.h"
#include "launch.h"
#include "platform.h"
#include "private_bus.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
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
	gchar *control = nullptr;
	gchar **command = nullptr;

	~Options()
	{
		g_free(camera_file);
		g_free(sysroot);
		g_free(control);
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

// The platform's parts as the faults stop and start them.
class FaultedPlatform : public mirvo::sim::FaultPlatform {
public:
	FaultedPlatform(mirvo::sim::Platform &platform, mirvo::sim::PrivateBus &bus, std::string folder,
	                bool verbose)
		: platform_(platform), bus_(bus), folder_(std::move(folder)), verbose_(verbose)
	{
	}

	void set_daemon_running(bool running) override
	{
		std::string error;
		if (!running)
			platform_.stop_daemon();
		else if (!platform_.start_daemon(&error))
			std::fprintf(stderr, "mirvo-sim: %s\n", error.c_str());
	}
	void hang_up(const std::string &stream) override { platform_.hang_up(stream); }
	void set_bus_running(bool running) override
	{
		std::string error;
		if (!running) {
			bus_.stop();
			platform_.stop_services();
		} else if (!bus_.start(folder_, verbose_, &error) ||
		           !platform_.start_services(bus_.address(), &error)) {
			std::fprintf(stderr, "mirvo-sim: the bus does not start again: %s\n", error.c_str());
		}
	}
	void set_service(mirvo::sim::BusService service, bool present, const std::string &error) override
	{
		platform_.set_service(service, present, error);
	}

private:
	mirvo::sim::Platform &platform_;
	mirvo::sim::PrivateBus &bus_;
	std::string folder_;
	bool verbose_;
};

// mirvo-sim --control SOCKET FAULT...: sends one command, prints the reply.
// Status 0 when it was taken, 1 when refused, 2 when nobody answers.
int send_control(const char *path, char **words)
{
	std::string line;
	for (char **word = words; word && *word; ++word)
		line += (line.empty() ? "" : " ") + std::string(*word);
	if (line.empty())
		return fail("no command to send: mirvo-sim --control SOCKET COMMAND");
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (std::strlen(path) >= sizeof(address.sun_path))
		return fail(std::string("not a control socket: ") + path);
	std::strcpy(address.sun_path, path);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		int status = fail(std::string("cannot reach the control socket ") + path + ": " +
		                  std::strerror(errno));
		if (fd >= 0)
			close(fd);
		return status;
	}
	line += "\n";
	std::string reply;
	bool sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
	char buffer[512];
	ssize_t n;
	while (sent && reply.find('\n') == std::string::npos &&
	       (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
		reply.append(buffer, static_cast<std::size_t>(n));
	close(fd);
	std::size_t end = reply.find('\n');
	if (end == std::string::npos)
		return fail(std::string("no answer on the control socket ") + path);
	reply.resize(end);
	if (reply.rfind("ok: ", 0) == 0) {
		std::printf("%s\n", reply.c_str() + 4);
		return 0;
	}
	std::fprintf(stderr, "mirvo-sim: %s\n", reply.rfind("error: ", 0) == 0 ? reply.c_str() + 7 : reply.c_str());
	return 1;
}

// The faults' keys and control commands, for --help.
std::string fault_help()
{
	std::string text = "Faults: a [fault NAME] group of the camera file, with the keys\n";
	for (std::size_t i = 0; i < mirvo::sim::kFaultKeyCount; ++i) {
		const mirvo::sim::FaultKey &key = mirvo::sim::kFaultKeys[i];
		text += std::string("  ") + key.key + "=" + key.value + "\n      " + key.meaning + "\n";
	}
	text += "or a control command TARGET ACTION [PARAMETERS] [LASTS] sent while COMMAND runs\n"
	        "(mirvo-sim --control \"$MIRVO_SIM_CONTROL\" stream mjpeg stall 5s); TARGET clear\n"
	        "or clear ends faults. The actions:\n";
	for (std::size_t i = 0; i < mirvo::sim::kFaultActionCount; ++i) {
		const mirvo::sim::FaultActionInfo &action = mirvo::sim::kFaultActions[i];
		text += std::string("  ") + action.word + (*action.parameters ? " " : "") +
		        action.parameters + " (" + action.targets + ")\n      " + action.meaning + "\n";
	}
	return text;
}

std::vector<std::string> child_environment(const mirvo::sim::Platform &platform,
                                           const mirvo::sim::FaultEngine &faults,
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
	env.push_back("MIRVO_SIM_CONTROL=" + faults.control_path());
	env.push_back("MIRVO_SIM_CAMERA_FAULTS=" + faults.board_path());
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
		{"control", 0, 0, G_OPTION_ARG_FILENAME, &options.control,
		 "Send the fault command given instead of COMMAND to a running simulator's control "
		 "socket ($MIRVO_SIM_CONTROL)", "SOCKET"},
		{G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &options.command, nullptr,
		 "-- COMMAND [ARGS...]"},
		{},
	};
	GOptionContext *context = g_option_context_new("-- COMMAND [ARGS...]");
	g_option_context_set_summary(context,
	                             "Runs COMMAND on a simulated camera: its system bus services, "
	                             "streaming daemon and camera driver.");
	g_option_context_add_main_entries(context, entries, nullptr);
	const std::string description = fault_help();
	g_option_context_set_description(context, description.c_str());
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
	if (options.control)
		return send_control(options.control, options.command);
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

	// Made before the platform and gone after it: the daemon's sessions
	// ask it about every frame.
	mirvo::sim::FaultEngine faults(camera, options.verbose);
	if (!faults.prepare(folder.path(), &message))
		return fail(message);
	mirvo::sim::Platform platform(camera, folder.path(), options.fast, &faults);
	if (!platform.start(bus.address(), &message))
		return fail(message);
	if (options.verbose)
		std::fprintf(stderr, "mirvo-sim: streaming daemon at %s\n", platform.daemon_socket().c_str());
	FaultedPlatform faulted(platform, bus, folder.path(), options.verbose);
	if (!faults.start(&faulted, &message))
		return fail(message);
	if (options.verbose)
		std::fprintf(stderr, "mirvo-sim: control socket at %s\n", faults.control_path().c_str());

	mirvo::sim::Launch launch(options.command, child_environment(platform, faults, bus.address()));
	if (!launch.prepare(options.sysroot, &message))
		return fail(message);
	int status = run_command(launch.argv(), launch.env(), stop_signals, options.verbose);
	faults.stop();
	platform.stop();
	bus.stop();
	return status;
}
