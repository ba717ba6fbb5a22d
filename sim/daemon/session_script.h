/* SPDX-License-Identifier: MIT */
#pragma once

// What the daemon stand-in does in a session: one handler for each of its
// behaviours, each the stand-in's usual one until a test sets another.

#include "sim/daemon/handlers.h"
#include "sim/daemon/session.h"

#include <functional>
#include <string>

namespace mirvo::sim {

// Each session is served by a copy of its script, so that what a handler
// keeps (hang_up_after()'s count, say) belongs to that session alone.
struct SessionScript {
	// Answers the open line.
	OpenHandler open = accept();
	// Answers each PULL.
	PullHandler pull = numbered_frames();
	// Sends the frame messages that `pull` gives.
	DeliveryHandler delivery = whole();
	// Told once a session whose open line arrived has ended.
	EndHandler end;
	// A name by which FakeDaemon::hang_up() picks the session.
	std::string tag;
};

// Chooses the script of a session once its open line (without its line
// feed) has arrived, in the session's thread.
using ScriptChooser = std::function<SessionScript(const std::string &open_line)>;

} // namespace mirvo::sim
