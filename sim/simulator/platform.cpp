// SPDX-License-Identifier: MIT
#include "sim/simulator/platform.h"

#include "peers/bus_services.h"
#include "sim/simulator/log.h"

#include <glib.h>
#include <unistd.h>

#include <climits>

namespace mirvo::sim {
namespace {

// Runs the simulated platform's two halves, the streaming daemon on a socket and the services on
// the bus, and lists the variables the application needs to find them. The services' scripts are
// members that outlive the running services: a change is stored first and handed over only if
// services exist, so one made while they are stopped shows at the next start_services. Starting
// prepares the streams first and the services last; stopping goes the other way round.
constexpr char kPreloadName[] = "libmirvo_sim_preload.so";

// The preload library sits beside the simulator in the build tree, and in
// the private library folder of an installation (lib/mirvo).
std::string find_preload_library()
{
	char self[PATH_MAX];
	// readlink adds no terminating zero, so one byte is kept free for it.
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length > 0) {
		self[length] = '\0';
		gchar *dir = g_path_get_dirname(self);
		// The simulator's own folder is tried first, so a build tree uses its own library even
		// where another is installed.
		for (const char *relative : {".", "../" MIRVO_SIM_PRELOAD_DIR}) {
			gchar *candidate = g_build_filename(dir, relative, kPreloadName, nullptr);
			bool found = g_file_test(candidate, G_FILE_TEST_EXISTS);
			std::string path = candidate;
			g_free(candidate);
			if (found) {
				g_free(dir);
				return path;
			}
		}
		g_free(dir);
	}
	// A bare name, without a folder, leaves the search to the dynamic loader.
	return kPreloadName;
}

} // namespace

// The socket's path is built from the member folder_, as the parameter has been moved from by
// then. This needs folder_ declared before daemon_socket_.
Platform::Platform(Camera camera, std::string folder, bool fast, FaultEngine *faults, Log *log)
	: camera_(std::move(camera)), folder_(std::move(folder)), fast_(fast), faults_(faults), log_(log),
	  daemon_socket_(folder_ + "/mdpsock")
{
	// The stream cache lists the camera's streams as "TYPE PROPERTIES".
	for (const StreamEntry &stream : camera_.streams)
		cache_.streams.push_back(stream.media_type + " " + stream.properties);
	// The services' scripts are kept by object number.
	for (const ChannelEntry &channel : camera_.channels) {
		// A channel without this value gets no entry, rather than one of 0.
		if (channel.sensor_max_framerate)
			image_control_.framerates[mirvo_bus_image_control_object(channel.number)] =
				*channel.sensor_max_framerate;
		if (channel.max_framerate)
			video_control_.framerates[mirvo_bus_video_control_object(channel.number)] =
				*channel.max_framerate;
	}
}

Platform::~Platform()
{
	stop();
}

// A failure leaves what has already started in place; stop, which the destructor calls too, takes
// it down.
bool Platform::start(const std::string &bus_address, std::string *error)
{
	streams_ = std::make_unique<StreamServer>(camera_, fast_, faults_, log_);
	if (!streams_->prepare(error) || !start_daemon(error))
		return false;
	return start_services(bus_address, error);
}

bool Platform::start_daemon(std::string *error)
{
	return streams_ && streams_->start(daemon_socket_, error);
}

// Keeps the server object, so start_daemon can start it again without another prepare.
void Platform::stop_daemon()
{
	if (streams_)
		streams_->stop();
}

void Platform::hang_up(const std::string &stream)
{
	if (streams_)
		streams_->hang_up(stream);
}

bool Platform::start_services(const std::string &bus_address, std::string *error)
{
	services_ = std::make_unique<PlatformServices>();
	if (log_ && log_->verbose()) {
		// The hook captures this copy of the pointer instead of the Platform. The log has to
		// outlive the services.
		Log *log = log_;
		services_->set_answer_hook([log](const ServiceCall &call, const std::string &answer) {
			log->say("bus: " + call.service + " " + call.path + " " + call.interface + "." +
			         call.member + call.arguments + ": " + answer);
		});
	}
	std::string reason;
	// The scripts go in before the start, so the first caller on the bus already meets the
	// complete platform.
	if (!services_->set_cache(cache_) || !services_->set_image_control(image_control_) ||
	    !services_->set_video_control(video_control_) ||
	    !services_->start(bus_address, &reason)) {
		*error = "cannot start the system bus services: " + reason;
		return false;
	}
	return true;
}

void Platform::stop_services()
{
	if (services_)
		services_->stop();
	// With the pointer empty, later changes are only stored.
	services_.reset();
}

void Platform::set_service(BusService service, bool present, const std::string &error,
                           bool stalled)
{
	// Built anew on each call, so it replaces the previous fault: an empty error with stalled
	// false ends it.
	Fault fault;
	if (!error.empty())
		fault.error = ErrorReply{error, "the service is failing on purpose"};
	fault.stall = stalled;
	switch (service) {
	case BusService::kStreamCache:
		cache_.present = present;
		cache_.fault = fault;
		if (services_)
			services_->set_cache(cache_);
		break;
	case BusService::kImageControl:
		image_control_.present = present;
		image_control_.fault = fault;
		if (services_)
			services_->set_image_control(image_control_);
		break;
	case BusService::kVideoControl:
		video_control_.present = present;
		video_control_.fault = fault;
		if (services_)
			services_->set_video_control(video_control_);
		break;
	}
}

void Platform::set_stream_listed(const std::string &stream, bool listed)
{
	if (listed)
		unlisted_.erase(stream);
	else
		unlisted_.insert(stream);
	// In the camera's order, as the list had them.
	cache_.streams.clear();
	// Rebuilt from the camera rather than edited, so a stream listed again returns to its old
	// place instead of the end.
	for (const StreamEntry &entry : camera_.streams)
		if (!unlisted_.count(entry.name))
			cache_.streams.push_back(entry.media_type + " " + entry.properties);
	if (services_)
		services_->set_cache(cache_);
}

void Platform::stop()
{
	stop_services();
	if (streams_)
		streams_->stop();
	streams_.reset();
}

std::string Platform::preload_libraries() const
{
	return find_preload_library();
}

std::vector<std::string> Platform::environment() const
{
	std::vector<std::string> env = {"MIRVO_SIM_DAEMON_SOCKET=" + daemon_socket_};
	// The resolution-list stand-in and the driver inside the application
	// answer for the channels described and for no other; the lists come
	// from these.
	std::string channels;
	// Channels 1 and 2 give "1,2".
	for (const ChannelEntry &channel : camera_.channels)
		channels += (channels.empty() ? "" : ",") + std::to_string(channel.number);
	env.push_back("MIRVO_SIM_CHANNELS=" + channels);
	for (const ChannelEntry &channel : camera_.channels) {
		std::string number = std::to_string(channel.number);
		// A channel without a list gets no variable at all, not an empty one.
		if (!channel.resolutions.empty())
			env.push_back("MIRVO_SIM_RESOLUTIONS_" + number + "_3=" + channel.resolutions);
		if (!channel.optimal_resolutions.empty())
			env.push_back("MIRVO_SIM_RESOLUTIONS_" + number + "_7=" + channel.optimal_resolutions);
	}
	// The driver paces images at the period the library asks for, which
	// follows from the channel's framerate; --fast asks for none.
	if (fast_)
		env.push_back("MIRVO_SIM_CAMERA_PERIOD_US=0");
	return env;
}

} // namespace mirvo::sim
