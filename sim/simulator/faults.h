/* SPDX-License-Identifier: MIT */
#pragma once

// Faults the simulator produces on purpose: what a fault hits (the daemon, a
// stream, a bus service, the bus itself, a channel's driver), what it does,
// when it starts and how long it lasts. A fault is written either as a
// camera file group
//
//   [fault NAME]
//   hits=stream mjpeg          # daemon, stream NAME, service NAME, bus, channel N
//   does=stall                 # see kFaultKinds
//   start=20 frames            # or a time such as 2s or 500ms; 0s when omitted
//   lasts=3s                   # omitted: see the action
//
// or as a control command with the same words in a row:
//
//   stream mjpeg stall 3s
//
// Both forms go through the same table, so they accept the same faults.

#include "sim/simulator/parse.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::sim {

enum class FaultTarget { kDaemon, kStream, kService, kBus, kChannel };
enum class BusService { kStreamCache, kImageControl, kVideoControl };

// What a fault does, for the engine to apply (fault_engine.cpp). Its words,
// targets, parameters, "lasts" rule and help are its rows of kFaultKinds.
enum class FaultAction {
	kHangUp,    // sessions hung up, between frames or in the middle of one
	kRefuse,    // new sessions refused
	kRestart,   // daemon or bus: everything dropped, back after `lasts`
	kStall,     // no answer to PULL; a service: calls answered when it ends
	kSlow,      // each frame delayed
	kPieces,    // each frame sent in pieces with pauses
	kLeave,     // a service gives up its bus name; a stream leaves the stream cache's list
	kError,     // a service answers with a D-Bus error
	kNotReady,  // the driver never signals readiness
	kFail,      // one driver command fails
};

// The driver commands a fault can make fail, by their control word.
struct DriverCommand {
	const char *word;
	unsigned long code;
};
extern const DriverCommand kDriverCommands[];
extern const std::size_t kDriverCommandCount;

struct FaultEntry {
	std::string name;  // the group's NAME, or the command as given
	FaultTarget target = FaultTarget::kDaemon;
	std::string stream;          // kStream: the stream group's NAME
	BusService service = BusService::kStreamCache;  // kService
	uint32_t channel = 0;        // kChannel: numbered from 1
	FaultAction action = FaultAction::kHangUp;

	// When it starts: after a time from the simulator's start, or once this
	// many frames have been sent (of the stream hit; images of the channel
	// hit; frames of any stream for the other targets).
	Milliseconds start_after{0};
	std::optional<uint32_t> start_frames;
	// How long it lasts; unset: as the fault's Lasts rule says.
	std::optional<Milliseconds> lasts;

	bool mid_frame = false;        // kHangUp
	Milliseconds delay{0};         // kSlow: per frame; kPieces: between pieces
	uint32_t pieces = 0;           // kPieces
	std::string error_name;        // kError
	unsigned long command = 0;     // kFail
};

// One key of a [fault NAME] group, with the words it takes, for --help and
// the guide (docs/simulator.md). The keys after the first four are the
// actions' parameters: each is read into a FaultEntry by `set` and written
// back, as its control command's word, by `show`.
struct FaultKey {
	const char *key;
	const char *value;
	const char *meaning;
	// A parameter left out, where the action allows it ("[where]"), is
	// taken as this value; nullptr: left as FaultEntry has it.
	const char *omitted = nullptr;
	// False with a message naming the key.
	bool (*set)(const std::string &value, FaultEntry *fault, std::string *error) = nullptr;
	std::string (*show)(const FaultEntry &fault) = nullptr;
};
extern const FaultKey kFaultKeys[];
extern const std::size_t kFaultKeyCount;

// How long a fault lasts: whether `lasts` may be given, and what its
// absence means. The engine keeps to it: a kNothing fault is over once
// applied, the others are in force until `lasts` is up or they are cleared.
enum class Lasts {
	kNothing,       // applied at once and over: no lasts
	kUntilCleared,  // omitted: until cleared
	kDefault,       // omitted: the kind's default_lasts
	kNeeded,        // it must be given
	kOnce,          // omitted: the next time only (until cleared for the engine)
};

// The targets a fault kind hits, in the order its help names them.
struct FaultTargets {
	static constexpr std::size_t kMost = 2;
	FaultTarget at[kMost];
	std::size_t count;
	bool has(FaultTarget target) const;
};

// One kind of fault: an action on the targets it hits. An action word that
// behaves otherwise on another target ("stall" of a service) is a row of its
// own. A new fault is its FaultAction, a row of kFaultKinds and its effect
// in the engine.
struct FaultKind {
	FaultAction action;
	const char *word;        // the word after the target, and `does=` of a group
	FaultTargets hits;
	const char *parameters;  // keys of kFaultKeys in command order; [key] may be left out
	Lasts lasts;
	Milliseconds default_lasts;  // Lasts::kDefault
	const char *meaning;         // its text under the actions of --help
};
extern const FaultKind kFaultKinds[];
extern const std::size_t kFaultKindCount;

// The kind of a parsed fault, from its action and target; nullptr for none.
const FaultKind *fault_kind(const FaultEntry &fault);

// A [fault NAME] group's keys and values. False with a message naming the
// key at fault; `hits` names streams and channels of the camera file, which
// the caller checks.
bool parse_fault_group(const std::string &name, const std::map<std::string, std::string> &values,
                       FaultEntry *fault, std::string *error);

// A control command's words, as in "stream mjpeg stall 5s". It starts now;
// `start` is not part of it.
bool parse_fault_command(const std::vector<std::string> &words, FaultEntry *fault,
                         std::string *error);

// Just the target of a control command ("stream mjpeg", "bus"), all of
// `words`.
bool parse_fault_target(const std::vector<std::string> &words, FaultEntry *fault,
                        std::string *error);

// The targets in the help's words: "daemon, stream NAME".
std::string target_list(const FaultTargets &targets);

const char *service_word(BusService service);
const char *action_word(FaultAction action);

// The fault in its control command's words ("stream mjpeg stall 3s").
std::string describe_fault(const FaultEntry &fault);

} // namespace mirvo::sim
