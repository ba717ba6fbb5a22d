// SPDX-License-Identifier: MIT
#include "sim/simulator/faults.h"

#include "peers/driver_abi.h"
#include "sim/control/control_protocol.h"
#include "sim/driver/camera_board.h"
#include "sim/simulator/text.h"

#include <gio/gio.h>

#include <iterator>

namespace mirvo::sim {

const DriverCommand kDriverCommands[] = {
	{control::kCreate, driver::kCreateStream},   {control::kRequest, driver::kNewRequest},
	{control::kImage, driver::kNewImage},        {control::kQueue, driver::kQueueSlot},
	{control::kRelease, driver::kReleaseImage}, {control::kDestroy, driver::kDestroyStream},
};
const std::size_t kDriverCommandCount = std::size(kDriverCommands);

const FaultKey kFaultKeys[] = {
	{"hits", "daemon | stream NAME | service NAME | bus | channel N",
	 "what the fault hits; NAME of a service is stream-cache, image-control or video-control"},
	{"does", "ACTION", "what it does (see the actions below)"},
	{"start", "TIME | N frames",
	 "when it starts: a time after the command starts (2s, 500ms; 0s when omitted), or once N "
	 "frames have been sent (of the stream hit, images of the channel hit, frames of any stream "
	 "otherwise)"},
	{"lasts", "TIME", "how long it lasts (see the actions for an omitted one)"},
	{"where", "between-frames | mid-frame", "hang-up: where the session is cut (between-frames)"},
	{"delay", "TIME", "slow: the delay before each frame; pieces: the pause between pieces"},
	{"pieces", "N", "pieces: how many pieces each frame is sent in (2 to 1000)"},
	{"error", "D-BUS-ERROR", "error: the error's name (org.freedesktop.DBus.Error.Failed)"},
	{"command", "create | request | image | queue | release | destroy",
	 "fail: the driver command that fails (with ENOMEM, EBUSY for queue, EINVAL for release and "
	 "destroy)"},
};
const std::size_t kFaultKeyCount = std::size(kFaultKeys);

const FaultActionInfo kFaultActions[] = {
	{FaultAction::kHangUp, control::kHangUp, "daemon, stream NAME", "[where]",
	 "hangs up the sessions (of the stream) in progress; at once, lasts nothing"},
	{FaultAction::kRefuse, control::kRefuse, "daemon, stream NAME", "",
	 "refuses new sessions (of the stream) with a reply other than \"OK\"; without lasts, until cleared"},
	{FaultAction::kRestart, control::kRestart, "daemon, bus", "",
	 "drops every session (every bus connection), takes new ones again after `lasts` (1s)"},
	{FaultAction::kStall, control::kStall, "daemon, stream NAME", "",
	 "answers no PULL (of the stream) while it lasts, then goes on; without lasts, until cleared"},
	{FaultAction::kSlow, control::kSlow, "daemon, stream NAME", "delay",
	 "waits `delay` before each frame (of the stream); without lasts, until cleared"},
	{FaultAction::kPieces, control::kPieces, "daemon, stream NAME", "pieces delay",
	 "sends each frame (of the stream) in `pieces` parts, `delay` apart; without lasts, until cleared"},
	{FaultAction::kLeave, control::kLeave, "service NAME, stream NAME", "",
	 "the service leaves the bus, or the stream the stream cache's list (its sessions hung up, "
	 "its opens refused), back after `lasts`; without lasts, until cleared (from 0s: absent)"},
	{FaultAction::kError, control::kError, "service NAME", "[error]",
	 "the service answers every call with a D-Bus error; without lasts, until cleared"},
	{FaultAction::kStall, control::kStall, "service NAME", "",
	 "the service takes every call and answers it only when the stall ends, as a hung service "
	 "does; without lasts, until cleared"},
	{FaultAction::kNotReady, control::kNotReady, "channel N", "",
	 "the driver signals no image ready for `lasts` (needed; the library waits 1s)"},
	{FaultAction::kFail, control::kFail, "channel N", "command",
	 "the driver command fails while it lasts; the next one only when `lasts` is omitted"},
};
const std::size_t kFaultActionCount = std::size(kFaultActions);

namespace {

constexpr char kDefaultError[] = "org.freedesktop.DBus.Error.Failed";
constexpr Milliseconds kDefaultRestart{1000};

struct ServiceName {
	const char *word;
	BusService service;
};
constexpr ServiceName kServices[] = {
	{control::kStreamCache, BusService::kStreamCache},
	{control::kImageControl, BusService::kImageControl},
	{control::kVideoControl, BusService::kVideoControl},
};

const FaultActionInfo *find_action(const std::string &word)
{
	for (const FaultActionInfo &info : kFaultActions)
		if (word == info.word)
			return &info;
	return nullptr;
}

bool takes_target(FaultAction action, FaultTarget target)
{
	switch (action) {
	case FaultAction::kStall:
		return target == FaultTarget::kDaemon || target == FaultTarget::kStream ||
		       target == FaultTarget::kService;
	case FaultAction::kHangUp:
	case FaultAction::kRefuse:
	case FaultAction::kSlow:
	case FaultAction::kPieces:
		return target == FaultTarget::kDaemon || target == FaultTarget::kStream;
	case FaultAction::kRestart:
		return target == FaultTarget::kDaemon || target == FaultTarget::kBus;
	case FaultAction::kLeave:
		return target == FaultTarget::kService || target == FaultTarget::kStream;
	case FaultAction::kError:
		return target == FaultTarget::kService;
	case FaultAction::kNotReady:
	case FaultAction::kFail:
		return target == FaultTarget::kChannel;
	}
	return false;
}

// "daemon", "bus", "stream NAME", "service NAME", "channel N": the words
// from `at` on; advances `at` past them.
bool parse_hits(const std::vector<std::string> &words, std::size_t *at, FaultEntry *fault,
                std::string *error)
{
	if (*at >= words.size()) {
		*error = "no target: daemon, stream NAME, service NAME, bus or channel N";
		return false;
	}
	const std::string &first = words[(*at)++];
	if (first == control::kDaemon) {
		fault->target = FaultTarget::kDaemon;
		return true;
	}
	if (first == control::kBus) {
		fault->target = FaultTarget::kBus;
		return true;
	}
	if (first != control::kStream && first != control::kService && first != control::kChannel) {
		*error = "unknown target \"" + first +
		         "\" (daemon, stream NAME, service NAME, bus or channel N)";
		return false;
	}
	if (*at >= words.size()) {
		*error = first + " needs a " + (first == control::kChannel ? "number" : "name");
		return false;
	}
	const std::string &second = words[(*at)++];
	if (first == control::kStream) {
		fault->target = FaultTarget::kStream;
		fault->stream = second;
		return true;
	}
	if (first == control::kChannel) {
		uint64_t number;
		if (!parse_count(second, kBoardChannels, &number) || number == 0) {
			*error = "channels are numbered from 1 to " + std::to_string(kBoardChannels) +
			         ", not \"" + second + "\"";
			return false;
		}
		fault->target = FaultTarget::kChannel;
		fault->channel = static_cast<uint32_t>(number);
		return true;
	}
	for (const ServiceName &service : kServices)
		if (second == service.word) {
			fault->target = FaultTarget::kService;
			fault->service = service.service;
			return true;
		}
	*error = "unknown service \"" + second + "\" (stream-cache, image-control or video-control)";
	return false;
}

// The action's parameters, each checked, stored in `fault`.
bool set_parameter(const std::string &key, const std::string &value, FaultEntry *fault,
                   std::string *error)
{
	if (key == "where") {
		if (value != control::kBetweenFrames && value != control::kMidFrame) {
			*error = "where: between-frames or mid-frame, not \"" + value + "\"";
			return false;
		}
		fault->mid_frame = value == control::kMidFrame;
	} else if (key == "delay") {
		if (!parse_duration(value, &fault->delay)) {
			*error = "delay: not a time such as 200ms or 1.5s: \"" + value + "\"";
			return false;
		}
	} else if (key == "pieces") {
		uint64_t count;
		if (!parse_count(value, 1000, &count) || count < 2) {
			*error = "pieces: a number from 2 to 1000, not \"" + value + "\"";
			return false;
		}
		fault->pieces = static_cast<uint32_t>(count);
	} else if (key == "error") {
		// Error names follow the rules of interface names.
		if (!g_dbus_is_interface_name(value.c_str())) {
			*error = "error: not a D-Bus error name such as " + std::string(kDefaultError) +
			         ": \"" + value + "\"";
			return false;
		}
		fault->error_name = value;
	} else if (key == "command") {
		for (const DriverCommand &command : kDriverCommands)
			if (value == command.word) {
				fault->command = command.code;
				return true;
			}
		*error = "command: create, request, image, queue, release or destroy, not \"" + value + "\"";
		return false;
	}
	return true;
}

// Parameter keys of an action, in their order on a command line; a key in
// brackets may be left out.
std::vector<std::pair<std::string, bool>> parameters_of(const FaultActionInfo &info)
{
	std::vector<std::pair<std::string, bool>> keys;
	for (const std::string &word : split_words(info.parameters)) {
		bool optional = word.front() == '[';
		keys.emplace_back(optional ? word.substr(1, word.size() - 2) : word, !optional);
	}
	return keys;
}

// The rules every fault follows once its words are read.
bool finish(FaultEntry *fault, std::string *error)
{
	switch (fault->action) {
	case FaultAction::kHangUp:
		if (fault->lasts) {
			*error = "a hang-up lasts nothing: no lasts";
			return false;
		}
		break;
	case FaultAction::kRestart:
		if (!fault->lasts)
			fault->lasts = kDefaultRestart;
		break;
	case FaultAction::kNotReady:
		if (!fault->lasts) {
			*error = "not-ready needs how long it lasts";
			return false;
		}
		break;
	case FaultAction::kError:
		if (fault->error_name.empty())
			fault->error_name = kDefaultError;
		break;
	default:
		break;
	}
	return true;
}

} // namespace

const char *service_word(BusService service)
{
	for (const ServiceName &name : kServices)
		if (name.service == service)
			return name.word;
	return "";
}

const char *action_word(FaultAction action)
{
	for (const FaultActionInfo &info : kFaultActions)
		if (info.action == action)
			return info.word;
	return "";
}

namespace {

// The fault's target in its control command's words ("stream mjpeg").
std::string target_words(const FaultEntry &fault)
{
	switch (fault.target) {
	case FaultTarget::kDaemon:
		return control::kDaemon;
	case FaultTarget::kBus:
		return control::kBus;
	case FaultTarget::kStream:
		return std::string(control::kStream) + " " + fault.stream;
	case FaultTarget::kService:
		return std::string(control::kService) + " " + service_word(fault.service);
	case FaultTarget::kChannel:
		return std::string(control::kChannel) + " " + std::to_string(fault.channel);
	}
	return "";
}

} // namespace

std::string describe_fault(const FaultEntry &fault)
{
	std::string text = target_words(fault) + " " + action_word(fault.action);
	switch (fault.action) {
	case FaultAction::kHangUp:
		text += std::string(" ") + (fault.mid_frame ? control::kMidFrame : control::kBetweenFrames);
		break;
	case FaultAction::kSlow:
		text += " " + format_duration(fault.delay);
		break;
	case FaultAction::kPieces:
		text += " " + std::to_string(fault.pieces) + " " + format_duration(fault.delay);
		break;
	case FaultAction::kError:
		text += " " + fault.error_name;
		break;
	case FaultAction::kFail:
		for (const DriverCommand &command : kDriverCommands)
			if (command.code == fault.command)
				text += std::string(" ") + command.word;
		break;
	default:
		break;
	}
	if (fault.lasts)
		text += " " + format_duration(*fault.lasts);
	return text;
}

bool parse_fault_group(const std::string &name, const std::map<std::string, std::string> &values,
                       FaultEntry *fault, std::string *error)
{
	*fault = FaultEntry();
	fault->name = name;
	auto value_of = [&](const char *key) -> const std::string * {
		auto found = values.find(key);
		return found == values.end() ? nullptr : &found->second;
	};
	const std::string *hits = value_of("hits");
	const std::string *does = value_of("does");
	if (!hits || !does) {
		*error = std::string(hits ? "does" : "hits") + ": missing";
		return false;
	}
	std::vector<std::string> words = split_words(*hits);
	std::size_t at = 0;
	if (!parse_hits(words, &at, fault, error)) {
		*error = "hits: " + *error;
		return false;
	}
	if (at != words.size()) {
		*error = "hits: \"" + *hits + "\" names more than one target";
		return false;
	}
	const FaultActionInfo *info = find_action(*does);
	if (!info) {
		*error = "does: unknown action \"" + *does + "\"";
		return false;
	}
	fault->action = info->action;
	if (!takes_target(fault->action, fault->target)) {
		*error = std::string("does: ") + info->word + " hits " + info->targets + ", not " + *hits;
		return false;
	}

	std::vector<std::pair<std::string, bool>> parameters = parameters_of(*info);
	for (const auto &[key, value] : values) {
		if (key == "hits" || key == "does")
			continue;
		if (key == "start") {
			std::vector<std::string> start = split_words(value);
			uint64_t frames;
			if (start.size() == 2 && start[1] == "frames" && parse_count(start[0], UINT32_MAX, &frames)) {
				fault->start_frames = static_cast<uint32_t>(frames);
			} else if (!parse_duration(value, &fault->start_after)) {
				*error = "start: a time such as 2s or 500ms, or N frames, not \"" + value + "\"";
				return false;
			}
			continue;
		}
		if (key == "lasts") {
			Milliseconds lasts;
			if (!parse_duration(value, &lasts)) {
				*error = "lasts: not a time such as 2s or 500ms: \"" + value + "\"";
				return false;
			}
			fault->lasts = lasts;
			continue;
		}
		bool known = false;
		for (const auto &parameter : parameters)
			known = known || parameter.first == key;
		if (!known) {
			std::string accepted = "hits, does, start, lasts";
			for (const auto &parameter : parameters)
				accepted += ", " + parameter.first;
			*error = key + ": not a key of a " + info->word + " fault (" + accepted + ")";
			return false;
		}
		if (!set_parameter(key, value, fault, error))
			return false;
	}
	for (const auto &[key, required] : parameters)
		if (required && !values.count(key)) {
			*error = key + ": missing (" + info->word + " needs it)";
			return false;
		}
	return finish(fault, error);
}

bool parse_fault_target(const std::vector<std::string> &words, FaultEntry *fault,
                        std::string *error)
{
	*fault = FaultEntry();
	std::size_t at = 0;
	if (!parse_hits(words, &at, fault, error))
		return false;
	if (at != words.size()) {
		*error = "too many words from \"" + words[at] + "\" on";
		return false;
	}
	return true;
}

bool parse_fault_command(const std::vector<std::string> &words, FaultEntry *fault,
                         std::string *error)
{
	*fault = FaultEntry();
	std::size_t at = 0;
	if (!parse_hits(words, &at, fault, error))
		return false;
	if (at >= words.size()) {
		*error = "no action after the target";
		return false;
	}
	const FaultActionInfo *info = find_action(words[at]);
	if (!info) {
		*error = "unknown action \"" + words[at] + "\"";
		return false;
	}
	++at;
	fault->action = info->action;
	if (!takes_target(fault->action, fault->target)) {
		*error = std::string(info->word) + " hits " + info->targets;
		return false;
	}
	std::vector<std::pair<std::string, bool>> parameters = parameters_of(*info);
	for (const auto &[key, required] : parameters) {
		Milliseconds unused;
		bool present = at < words.size() && (required || !parse_duration(words[at], &unused));
		if (!present) {
			if (required) {
				*error = std::string(info->word) + " needs " + info->parameters;
				return false;
			}
			continue;
		}
		if (!set_parameter(key, words[at++], fault, error))
			return false;
	}
	if (at < words.size()) {
		Milliseconds lasts;
		if (!parse_duration(words[at], &lasts)) {
			*error = "not a time such as 2s or 500ms: \"" + words[at] + "\"";
			return false;
		}
		fault->lasts = lasts;
		++at;
	}
	if (at < words.size()) {
		*error = "too many words from \"" + words[at] + "\" on";
		return false;
	}
	std::string name;
	for (const std::string &word : words)
		name += (name.empty() ? "" : " ") + word;
	fault->name = name;
	return finish(fault, error);
}

} // namespace mirvo::sim
