#pragma once

// The simulated platform's peers that live in the simulator's own process:
// the streaming daemon and the system bus services, described by a Camera.
// The camera driver is emulated inside the application by a preloaded
// library; this class names it and the settings it reads.

#include "camera.h"
#include "platform_services.h"
#include "stream_server.h"

#include <memory>
#include <string>
#include <vector>

namespace mirvo::sim {

class Log;

class Platform {
public:
	// With a log, the daemon and the services report what they answer.
	Platform(Camera camera, std::string folder, bool fast, Log *log = nullptr);
	~Platform();
	Platform(const Platform &) = delete;
	Platform &operator=(const Platform &) = delete;

	// Starts the streaming daemon and the services on the bus at `bus_address`.
	bool start(const std::string &bus_address, std::string *error);
	void stop();

	const std::string &daemon_socket() const { return daemon_socket_; }
	// LD_PRELOAD entries (':'-separated) for the application.
	std::string preload_libraries() const;
	// NAME=VALUE settings the preloaded library reads.
	std::vector<std::string> environment() const;

private:
	Camera camera_;
	std::string folder_;
	bool fast_;
	Log *log_;
	std::string daemon_socket_;
	std::unique_ptr<StreamServer> streams_;
	std::unique_ptr<PlatformServices> services_;
};

} // namespace mirvo::sim
