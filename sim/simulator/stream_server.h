/* SPDX-License-Identifier: MIT */
#pragma once

// The simulated streaming daemon: answers each open command with the camera
// stream it asks for (codec, raw format, resolution, fps), refuses one that
// asks for what no stream offers, and captures frames on the stream's own
// clock at its fps, each stamped with its capture time (unless told to
// deliver them as fast as possible). With a log, it reports
// each open, its reply and why a refusal was given, and how each session
// ended (shown with --verbose).

#include "sim/simulator/camera.h"
#include "sim/daemon/fake_daemon.h"
#include "sim/simulator/fault_engine.h"

#include <memory>
#include <string>

namespace mirvo::sim {

class Log;

class StreamServer {
public:
	// `faults`, if any, decides what becomes of each session and frame.
	StreamServer(const Camera &camera, bool fast, FaultEngine *faults, Log *log = nullptr);
	~StreamServer();
	StreamServer(const StreamServer &) = delete;
	StreamServer &operator=(const StreamServer &) = delete;

	// Loads the frame files the camera names. False with a message if one
	// cannot be used: a JPEG picture of another size than its stream's
	// resolution among them.
	bool prepare(std::string *error);
	bool start(const std::string &socket_path, std::string *error);
	void stop();
	// Hangs up the sessions of a stream of the camera, every one for "".
	void hang_up(const std::string &stream);

	struct Plan;

private:
	std::shared_ptr<const Plan> plan_;
	std::unique_ptr<FakeDaemon> daemon_;
};

} // namespace mirvo::sim
