/* SPDX-License-Identifier: MIT */
#pragma once

// A stand-in for the platform streaming daemon: a Unix stream socket server
// that speaks the daemon's session protocol. Each connection is served by its
// own thread, by a script of handlers (sim/daemon/session_script.h) chosen
// as the scripts in force when it was accepted say, and every byte the
// client sent is recorded.

#include "sim/daemon/handlers.h"
#include "sim/daemon/messages.h"
#include "sim/daemon/session.h"
#include "sim/daemon/session_script.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::sim {

class FakeDaemon {
public:
	explicit FakeDaemon(std::string socket_path);
	~FakeDaemon();
	FakeDaemon(const FakeDaemon &) = delete;
	FakeDaemon &operator=(const FakeDaemon &) = delete;

	// Binds and listens at the socket path and starts serving. False (with
	// errno set) if the socket could not be set up.
	bool start();
	// Stops accepting, hangs up every session and joins all threads.
	void stop();

	// Sessions accepted from now on are served by `script`.
	void set_script(SessionScript script);
	// Sessions accepted from now on are served by the script `choose` gives
	// for their open line.
	void choose_scripts(ScriptChooser choose);

	// Hangs up the sessions in progress tagged `tag`, every one for an empty
	// tag; their threads see the end of their connection.
	void hang_up(const std::string &tag);

	// Waits until `count` sessions have ended (the client closed or the
	// script hung up). False on time-out.
	bool wait_sessions(std::size_t count,
	                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
	// Records of the ended sessions, in the order they ended.
	std::vector<SessionRecord> sessions() const;
	std::size_t sessions_accepted() const;

	const std::string &path() const { return path_; }

private:
	struct Connection;

	void accept_loop();
	// Moves the threads of the sessions that have ended to `ended`, to be
	// joined; with mutex_ held.
	void take_ended_workers(std::vector<std::thread> *ended);
	void serve(int fd, const ScriptChooser &choose);
	// Answers the client's commands until either side ends the session;
	// false when the stand-in hung up.
	bool answer_commands(Connection &connection);
	bool answer(Connection &connection, const std::string &line);
	bool open(Connection &connection, const std::string &line);
	void end_session(Connection &connection, bool hung_up);

	std::string path_;
	int listen_fd_ = -1;
	int wake_pipe_[2] = {-1, -1};
	std::thread acceptor_;

	mutable std::mutex mutex_;
	std::condition_variable ended_;
	ScriptChooser choose_;
	std::vector<std::thread> workers_;
	std::vector<std::thread::id> finished_;  // workers whose session has ended
	struct LiveSession {
		int fd;
		std::string tag;
		bool hung_up = false;  // by hang_up()
	};
	std::vector<LiveSession> live_;
	std::vector<SessionRecord> records_;
	std::size_t accepted_ = 0;
	std::atomic<bool> stopping_{false};
};

} // namespace mirvo::sim
