/* SPDX-License-Identifier: MIT */
#pragma once

// The simulator's control socket: how a fault command reaches a running
// mirvo-sim and how its answer comes back. The fault engine serves it
// (sim/simulator/fault_engine.cpp); mirvo-sim --control and the tests speak
// it through the client in sim/control/control_client.h.
//
// A stream socket named kSocketName in the simulator's run folder; COMMAND
// finds its path in the environment variable kSocketVariable. A client sends
// a command as one line of words ending in kEndOfLine, at most kMaxCommand
// bytes before it; the answer is one line: kTaken or kRefused, then the text.
// A connection may carry several commands, one answer each. One whose
// command runs past kMaxCommand, or that sends no complete command for
// kIdleLimit, gets a refusal and is closed. Answers are sent without
// waiting for the client to read them: one that lets them pile up unread is
// closed, so that it holds up neither other clients nor the simulator.
//
// A command is TARGET ACTION [PARAMETERS] [LASTS], the same words as a
// [fault NAME] group of the camera file, or [TARGET] clear.

#include <chrono>
#include <cstddef>

namespace mirvo::sim::control {

inline constexpr char kSocketName[] = "control";
inline constexpr char kSocketVariable[] = "MIRVO_SIM_CONTROL";

inline constexpr char kEndOfLine = '\n';
inline constexpr std::size_t kMaxCommand = 1024;
inline constexpr std::chrono::seconds kIdleLimit{5};
inline constexpr char kTaken[] = "ok: ";
inline constexpr char kRefused[] = "error: ";

// Ends the faults in force (of the target before it, or every one).
inline constexpr char kClear[] = "clear";

// Targets. "stream" is followed by the stream group's NAME, "service" by a
// service word, "channel" by the channel's number from 1.
inline constexpr char kDaemon[] = "daemon";
inline constexpr char kStream[] = "stream";
inline constexpr char kService[] = "service";
inline constexpr char kBus[] = "bus";
inline constexpr char kChannel[] = "channel";

// Services.
inline constexpr char kStreamCache[] = "stream-cache";
inline constexpr char kImageControl[] = "image-control";
inline constexpr char kVideoControl[] = "video-control";

// The actions' words (hang-up, stall, ...) are those of the fault table,
// kFaultKinds in sim/simulator/faults.cpp, which --help lists.

// Where a hang-up cuts the session.
inline constexpr char kBetweenFrames[] = "between-frames";
inline constexpr char kMidFrame[] = "mid-frame";

// The driver commands that a fail action names.
inline constexpr char kCreate[] = "create";
inline constexpr char kRequest[] = "request";
inline constexpr char kImage[] = "image";
inline constexpr char kQueue[] = "queue";
inline constexpr char kRelease[] = "release";
inline constexpr char kDestroy[] = "destroy";

} // namespace mirvo::sim::control
