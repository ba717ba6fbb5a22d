/* SPDX-License-Identifier: MIT */
#pragma once

// Runs the simulator's faults: those of the camera file on their timeline,
// and those asked for on the control socket while the application runs.
//
// Quick effects are answered to the daemon's session threads as they ask
// (is this open refused, what happens to this frame); slow ones (stopping
// and starting the daemon or the bus, moving a service's bus name) run on
// the engine's own thread, which also serves the control socket. The camera
// driver's faults go to the driver stand-in inside the application through
// its fault board.

#include "sim/simulator/camera.h"
#include "sim/driver/camera_board.h"
#include "sim/simulator/faults.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::sim {

class Log;

// What becomes of the frame a session is about to send.
struct FramePlan {
	bool hang_up = false;    // nothing is sent; the session is hung up
	bool stall = false;      // wait while a stall hits the stream
	Milliseconds delay{0};   // wait this long first
	bool cut = false;        // half of it is sent, then the session is hung up
	uint32_t pieces = 1;     // sent in this many parts
	Milliseconds pause{0};   // this long apart
};

// The parts of the platform that faults stop, start and change. Called on
// the engine's thread only.
class FaultPlatform {
public:
	virtual ~FaultPlatform() = default;
	virtual void set_daemon_running(bool running) = 0;
	// Hangs up the sessions of the stream named, every session for "".
	virtual void hang_up(const std::string &stream) = 0;
	virtual void set_bus_running(bool running) = 0;
	// `error` empty: the service answers as usual; `stalled`: it holds every
	// call unanswered until it is set without.
	virtual void set_service(BusService service, bool present, const std::string &error,
	                         bool stalled) = 0;
	// A stream of the camera in the stream cache's list, or out of it.
	virtual void set_stream_listed(const std::string &stream, bool listed) = 0;
};

class FaultEngine {
public:
	// With a log, says (with --verbose) when each fault starts and ends.
	FaultEngine(const Camera &camera, Log *log = nullptr);
	~FaultEngine();
	FaultEngine(const FaultEngine &) = delete;
	FaultEngine &operator=(const FaultEngine &) = delete;

	// Makes the driver's fault board in `folder`; false with a message.
	bool prepare(const std::string &folder, std::string *error);
	// Makes the control socket, starts the clock and the faults due at
	// once, then the engine's thread.
	bool start(FaultPlatform *platform, std::string *error);
	// Ends the thread and closes the control socket; the platform is left
	// as it is.
	void stop();

	const std::string &control_path() const { return control_path_; }
	const std::string &board_path() const { return board_path_; }

	// One control command; its reply, "ok: ..." or "error: ...".
	std::string command(const std::string &line);

	// For the daemon's session threads. A new session of `stream`: its id,
	// 0 when the session is refused.
	uint64_t open_session(const std::string &stream);
	void close_session(uint64_t session);
	FramePlan next_frame(uint64_t session);
	bool stalled(uint64_t session);
	// Whether a stream of the camera is there, not taken out by a fault.
	bool stream_present(const std::string &stream);

private:
	using Clock = std::chrono::steady_clock;
	enum class State { kPending, kActive, kEnded };
	struct Instance {
		FaultEntry entry;
		State state = State::kPending;
		Clock::time_point starts;  // for a pending fault started by time
		Clock::time_point ends;    // for an active one; max: until cleared
	};

	void run();
	void serve_control();
	bool check(const FaultEntry &entry, std::string *error) const;
	bool hits_stream(const FaultEntry &entry, const std::string &stream) const;
	bool in_force(const Instance &instance, FaultAction action, const std::string &stream,
	              Clock::time_point now) const;
	// Locked.
	void activate(Instance &instance, Clock::time_point now, uint64_t session);
	void end(Instance &instance);
	void write_board(const Instance &instance, bool start_now);
	void advance(Clock::time_point now);
	Clock::time_point next_deadline() const;
	void wake();
	// Not locked: brings the platform in line with the faults in force.
	void reconcile();

	Camera camera_;
	Log *log_;
	FaultPlatform *platform_ = nullptr;
	std::string control_path_;
	std::string board_path_;
	CameraBoard *board_ = nullptr;
	int listen_fd_ = -1;
	int wake_pipe_[2] = {-1, -1};
	std::thread thread_;
	bool stopping_ = false;
	Clock::time_point epoch_;

	mutable std::mutex mutex_;
	std::vector<Instance> faults_;
	std::map<uint64_t, std::string> sessions_;  // id -> stream
	std::set<uint64_t> cut_next_;              // sessions whose next frame is cut
	std::set<uint64_t> hang_next_;             // sessions hung up before their next frame
	std::vector<std::string> hang_ups_;        // streams to hang up ("" every one)
	uint64_t next_session_ = 1;
	std::map<std::string, uint64_t> frames_;   // frames sent, by stream
	uint64_t all_frames_ = 0;

	// What the platform is now, as the engine's thread last left it.
	bool daemon_running_ = true;
	bool bus_running_ = true;
	struct ServiceState {
		bool present = true;
		std::string error;
		bool stalled = false;
		bool operator!=(const ServiceState &o) const
		{
			return present != o.present || error != o.error || stalled != o.stalled;
		}
	};
	ServiceState services_[3];
	std::set<std::string> streams_gone_;  // out of the stream cache's list
};

} // namespace mirvo::sim
