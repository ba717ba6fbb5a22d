/* SPDX-License-Identifier: MIT */
#pragma once

// The simulated platform's peers that live in the simulator's own process:
// the streaming daemon and the system bus services, described by a Camera.
// The camera driver is emulated inside the application by a preloaded
// library; this class names it and the settings it reads.

#include "sim/simulator/camera.h"
#include "sim/dbus/platform_services.h"
#include "sim/simulator/stream_server.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mirvo::sim {

class Log;

class Platform {
public:
	// `faults`, if any, decides what becomes of the daemon's sessions; with
	// a log, the daemon and the services report what they answer.
	Platform(Camera camera, std::string folder, bool fast, FaultEngine *faults = nullptr,
	         Log *log = nullptr);
	~Platform();
	Platform(const Platform &) = delete;
	Platform &operator=(const Platform &) = delete;

	// Starts the streaming daemon and the services on the bus at `bus_address`.
	bool start(const std::string &bus_address, std::string *error);
	void stop();

	// What faults do to it: the daemon stopped (every session dropped, its
	// socket gone) and started again, sessions hung up, a service off the
	// bus or answering with an error, the services' bus connections gone
	// with their bus and made again.
	bool start_daemon(std::string *error);
	void stop_daemon();
	void hang_up(const std::string &stream);
	bool start_services(const std::string &bus_address, std::string *error);
	void stop_services();
	void set_service(BusService service, bool present, const std::string &error, bool stalled);
	// A stream of the camera in the stream cache's list, or out of it.
	void set_stream_listed(const std::string &stream, bool listed);

	const std::string &daemon_socket() const { return daemon_socket_; }
	// LD_PRELOAD entries (':'-separated) for the application.
	std::string preload_libraries() const;
	// NAME=VALUE settings the preloaded library reads.
	std::vector<std::string> environment() const;

private:
	Camera camera_;
	std::string folder_;
	bool fast_;
	FaultEngine *faults_;
	Log *log_;
	CacheScript cache_;
	std::set<std::string> unlisted_;  // streams out of the cache's list
	ControlScript image_control_;
	ControlScript video_control_;
	std::string daemon_socket_;
	std::unique_ptr<StreamServer> streams_;
	std::unique_ptr<PlatformServices> services_;
};

} // namespace mirvo::sim
