// SPDX-License-Identifier: MIT
#include "sim/simulator/faults.h"

#include "peers/driver_abi.h"
#include "sim/control/control_protocol.h"
#include "sim/driver/camera_board.h"
#include "sim/simulator/text.h"

#include <gio/gio.h>

#include <algorithm>
#include <iterator>

namespace mirvo::sim {

// Turns the text of a fault into a FaultEntry, and an entry back into command words. Both full
// parsers, one for a camera file group and one for a control command, read the target with
// parse_hits, look the action up in kFaultActions and check the pair with takes_target. Parameters
// then pass one by one through set_parameter, and finish comes last because its defaults and
// refusals depend on everything read before. A failure returns false with a message in `error`,
// and the entry may be partly filled by then. The tables are constant, so no state is kept between
// calls.
const DriverCommand kDriverCommands[] = {
	{control::kCreate, driver::kCreateStream},   {control::kRequest, driver::kNewRequest},
	{control::kImage, driver::kNewImage},        {control::kQueue, driver::kQueueSlot},
	{control::kRelease, driver::kReleaseImage}, {control::kDestroy, driver::kDestroyStream},
};
// The header declares the array without a size, so std::size works only here, where the
// initializer is visible; other files need this count to walk the table.
const std::size_t kDriverCommandCount = std::size(kDriverCommands);

namespace {

constexpr char kDefaultError[] = "org.freedesktop.DBus.Error.Failed";

// "a, b or c", for the messages that list what a key takes.
std::string or_list(const std::vector<std::string> &words)
{
	std::string text;
	for (std::size_t i = 0; i < words.size(); ++i)
		text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
	return text;
}

// Why `value` is no time: one longer than the longest is said to be so.
std::string time_error(const std::string &value, const char *such_as)
{
	Milliseconds unused;
	bool beyond = false;
	parse_duration(value, &unused, &beyond);
	if (beyond)
		return "a time of " + longest_time_text() + ", not \"" + value + "\"";
	return std::string("not a time such as ") + such_as + ": \"" + value + "\"";
}

// A time, or one only too long to take: a word in a time's place either way.
bool is_time_word(const std::string &word)
{
	Milliseconds unused;
	bool beyond = false;
	return parse_duration(word, &unused, &beyond) || beyond;
}

bool set_where(const std::string &value, FaultEntry *fault, std::string *error)
{
	if (value != control::kBetweenFrames && value != control::kMidFrame) {
		*error = "where: between-frames or mid-frame, not \"" + value + "\"";
		return false;
	}
	fault->mid_frame = value == control::kMidFrame;
	return true;
}

std::string show_where(const FaultEntry &fault)
{
	return fault.mid_frame ? control::kMidFrame : control::kBetweenFrames;
}

bool set_delay(const std::string &value, FaultEntry *fault, std::string *error)
{
	if (!parse_duration(value, &fault->delay)) {
		*error = "delay: " + time_error(value, "200ms or 1.5s");
		return false;
	}
	return true;
}

std::string show_delay(const FaultEntry &fault)
{
	return format_duration(fault.delay);
}

bool set_pieces(const std::string &value, FaultEntry *fault, std::string *error)
{
	uint64_t count;
	if (!parse_count(value, 1000, &count) || count < 2) {
		*error = "pieces: a number from 2 to 1000, not \"" + value + "\"";
		return false;
	}
	fault->pieces = static_cast<uint32_t>(count);
	return true;
}

std::string show_pieces(const FaultEntry &fault)
{
	return std::to_string(fault.pieces);
}

bool set_error(const std::string &value, FaultEntry *fault, std::string *error)
{
	// Error names follow the rules of interface names.
	if (!g_dbus_is_interface_name(value.c_str())) {
		*error = "error: not a D-Bus error name such as " + std::string(kDefaultError) + ": \"" +
		         value + "\"";
		return false;
	}
	fault->error_name = value;
	return true;
}

std::string show_error(const FaultEntry &fault)
{
	return fault.error_name;
}

bool set_command(const std::string &value, FaultEntry *fault, std::string *error)
{
	std::vector<std::string> words;
	for (const DriverCommand &command : kDriverCommands) {
		if (value == command.word) {
			fault->command = command.code;
			return true;
		}
		words.emplace_back(command.word);
	}
	*error = "command: " + or_list(words) + ", not \"" + value + "\"";
	return false;
}

std::string show_command(const FaultEntry &fault)
{
	for (const DriverCommand &command : kDriverCommands)
		if (command.code == fault.command)
			return command.word;
	return "";
}

constexpr FaultTargets hits(FaultTarget target)
{
	return {{target, target}, 1};
}

constexpr FaultTargets hits(FaultTarget first, FaultTarget second)
{
	return {{first, second}, 2};
}

constexpr FaultTarget kDaemon = FaultTarget::kDaemon;
constexpr FaultTarget kStream = FaultTarget::kStream;
constexpr FaultTarget kService = FaultTarget::kService;
constexpr FaultTarget kBus = FaultTarget::kBus;
constexpr FaultTarget kChannel = FaultTarget::kChannel;

} // namespace

const FaultKey kFaultKeys[] = {
	{"hits", "daemon | stream NAME | service NAME | bus | channel N",
	 "what the fault hits; NAME of a service is stream-cache, image-control or video-control"},
	{"does", "ACTION", "what it does (see the actions below)"},
	{"start", "TIME | N frames",
	 "when it starts: a time after the command starts (2s, 500ms; 0s when omitted), or once N "
	 "frames have been sent (of the stream hit, images of the channel hit, frames of any stream "
	 "otherwise)"},
	{"lasts", "TIME", "how long it lasts (see the actions for an omitted one)"},
	{"where", "between-frames | mid-frame", "hang-up: where the session is cut (between-frames)",
	 control::kBetweenFrames, set_where, show_where},
	{"delay", "TIME", "slow: the delay before each frame; pieces: the pause between pieces",
	 nullptr, set_delay, show_delay},
	{"pieces", "N", "pieces: how many pieces each frame is sent in (2 to 1000)", nullptr,
	 set_pieces, show_pieces},
	{"error", "D-BUS-ERROR", "error: the error's name (org.freedesktop.DBus.Error.Failed)",
	 kDefaultError, set_error, show_error},
	{"command", "create | request | image | queue | release | destroy",
	 "fail: the driver command that fails (with ENOMEM, EBUSY for queue, EINVAL for release and "
	 "destroy)",
	 nullptr, set_command, show_command},
};
const std::size_t kFaultKeyCount = std::size(kFaultKeys);

// The faults: parsing, the "lasts" rules, descriptions and --help all come
// from these rows, in this order.
const FaultKind kFaultKinds[] = {
	{FaultAction::kHangUp, "hang-up", hits(kDaemon, kStream), "[where]", Lasts::kNothing, {},
	 "hangs up the sessions (of the stream) in progress; at once, lasts nothing"},
	{FaultAction::kRefuse, "refuse", hits(kDaemon, kStream), "", Lasts::kUntilCleared, {},
	 "refuses new sessions (of the stream) with a reply other than \"OK\"; without lasts, until cleared"},
	{FaultAction::kRestart, "restart", hits(kDaemon, kBus), "", Lasts::kDefault, Milliseconds(1000),
	 "drops every session (every bus connection), takes new ones again after `lasts` (1s)"},
	{FaultAction::kStall, "stall", hits(kDaemon, kStream), "", Lasts::kUntilCleared, {},
	 "answers no PULL (of the stream) while it lasts, then goes on; without lasts, until cleared"},
	{FaultAction::kSlow, "slow", hits(kDaemon, kStream), "delay", Lasts::kUntilCleared, {},
	 "waits `delay` before each frame (of the stream); without lasts, until cleared"},
	{FaultAction::kPieces, "pieces", hits(kDaemon, kStream), "pieces delay", Lasts::kUntilCleared, {},
	 "sends each frame (of the stream) in `pieces` parts, `delay` apart; without lasts, until cleared"},
	{FaultAction::kLeave, "leave", hits(kService, kStream), "", Lasts::kUntilCleared, {},
	 "the service leaves the bus, or the stream the stream cache's list (its sessions hung up, "
	 "its opens refused), back after `lasts`; without lasts, until cleared (from 0s: absent)"},
	{FaultAction::kError, "error", hits(kService), "[error]", Lasts::kUntilCleared, {},
	 "the service answers every call with a D-Bus error; without lasts, until cleared"},
	{FaultAction::kStall, "stall", hits(kService), "", Lasts::kUntilCleared, {},
	 "the service takes every call and answers it only when the stall ends, as a hung service "
	 "does; without lasts, until cleared"},
	{FaultAction::kNotReady, "not-ready", hits(kChannel), "", Lasts::kNeeded, {},
	 "the driver signals no image ready for `lasts` (needed; the library waits 1s)"},
	{FaultAction::kFail, "fail", hits(kChannel), "command", Lasts::kOnce, {},
	 "the driver command fails while it lasts; the next one only when `lasts` is omitted"},
};
const std::size_t kFaultKindCount = std::size(kFaultKinds);

bool FaultTargets::has(FaultTarget target) const
{
	for (std::size_t i = 0; i < count; ++i)
		if (at[i] == target)
			return true;
	return false;
}

namespace {

struct ServiceName {
	const char *word;
	BusService service;
};
// Read in both directions: parse_hits goes from word to service, service_word from service to
// word.
constexpr ServiceName kServices[] = {
	{control::kStreamCache, BusService::kStreamCache},
	{control::kImageControl, BusService::kImageControl},
	{control::kVideoControl, BusService::kVideoControl},
};

bool is_action(const std::string &word)
{
	for (const FaultKind &kind : kFaultKinds)
		if (word == kind.word)
			return true;
	return false;
}

// The row of `word` that hits `target`; nullptr when the action hits no
// such target.
const FaultKind *find_kind(const std::string &word, FaultTarget target)
{
	for (const FaultKind &kind : kFaultKinds)
		if (word == kind.word && kind.hits.has(target))
			return &kind;
	return nullptr;
}

// A target in the help's words: "stream NAME".
std::string target_form(FaultTarget target)
{
	switch (target) {
	case FaultTarget::kDaemon:
		return control::kDaemon;
	case FaultTarget::kStream:
		return std::string(control::kStream) + " NAME";
	case FaultTarget::kService:
		return std::string(control::kService) + " NAME";
	case FaultTarget::kBus:
		return control::kBus;
	case FaultTarget::kChannel:
		return std::string(control::kChannel) + " N";
	}
	return "";
}

// Every target the rows of `word` hit, in their order: "daemon, stream
// NAME, service NAME" for stall.
std::string targets_of(const std::string &word)
{
	std::vector<FaultTarget> seen;
	std::string text;
	for (const FaultKind &kind : kFaultKinds)
		for (std::size_t i = 0; word == kind.word && i < kind.hits.count; ++i)
			if (std::find(seen.begin(), seen.end(), kind.hits.at[i]) == seen.end()) {
				seen.push_back(kind.hits.at[i]);
				text += (text.empty() ? "" : ", ") + target_form(kind.hits.at[i]);
			}
	return text;
}

const FaultKey *find_key(const std::string &key)
{
	for (const FaultKey &entry : kFaultKeys)
		if (key == entry.key)
			return &entry;
	return nullptr;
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
	// `at` moves past the word before it is known to be a target, so it only has meaning for the
	// caller when the result is true.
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
	// Any word passes as a stream name here; whether the camera has such a stream is not checked.
	if (first == control::kStream) {
		fault->target = FaultTarget::kStream;
		fault->stream = second;
		return true;
	}
	if (first == control::kChannel) {
		// parse_count caps the number at kBoardChannels but lets 0 through, hence the separate
		// test. The cap also makes the cast to 32 bits lossless.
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

// A kind's parameters, in their order on a command line, with whether each
// is required (an optional one is written [key]).
struct Parameter {
	const FaultKey *key;
	bool required;
};

std::vector<Parameter> parameters_of(const FaultKind &kind)
{
	std::vector<Parameter> parameters;
	for (const std::string &word : split_words(kind.parameters)) {
		bool optional = word.front() == '[';
		// The table's own keys: a row naming another fails its unit test.
		if (const FaultKey *key = find_key(optional ? word.substr(1, word.size() - 2) : word))
			parameters.push_back({key, !optional});
	}
	return parameters;
}

// An optional parameter that was left out takes its value for that.
bool take_omitted(const Parameter &parameter, FaultEntry *fault, std::string *error)
{
	return !parameter.key->omitted || parameter.key->set(parameter.key->omitted, fault, error);
}

// The kind's rule for `lasts`, once every word is read.
bool finish(const FaultKind &kind, FaultEntry *fault, std::string *error)
{
	switch (kind.lasts) {
	case Lasts::kNothing:
		if (fault->lasts) {
			*error = std::string("a ") + kind.word + " lasts nothing: no lasts";
			return false;
		}
		break;
	case Lasts::kDefault:
		if (!fault->lasts)
			fault->lasts = kind.default_lasts;
		break;
	case Lasts::kNeeded:
		if (!fault->lasts) {
			*error = std::string(kind.word) + " needs how long it lasts";
			return false;
		}
		break;
	case Lasts::kUntilCleared:
	case Lasts::kOnce:
		break;
	}
	return true;
}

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

std::string target_list(const FaultTargets &targets)
{
	std::string text;
	for (std::size_t i = 0; i < targets.count; ++i)
		text += (i == 0 ? "" : ", ") + target_form(targets.at[i]);
	return text;
}

const FaultKind *fault_kind(const FaultEntry &fault)
{
	for (const FaultKind &kind : kFaultKinds)
		if (kind.action == fault.action && kind.hits.has(fault.target))
			return &kind;
	return nullptr;
}

const char *service_word(BusService service)
{
	for (const ServiceName &name : kServices)
		if (name.service == service)
			return name.word;
	return "";
}

const char *action_word(FaultAction action)
{
	for (const FaultKind &kind : kFaultKinds)
		if (kind.action == action)
			return kind.word;
	return "";
}

std::string describe_fault(const FaultEntry &fault)
{
	std::string text = target_words(fault) + " " + action_word(fault.action);
	if (const FaultKind *kind = fault_kind(fault))
		for (const Parameter &parameter : parameters_of(*kind)) {
			std::string shown = parameter.key->show(fault);
			if (!shown.empty())
				text += " " + shown;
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
	if (!is_action(*does)) {
		*error = "does: unknown action \"" + *does + "\"";
		return false;
	}
	const FaultKind *kind = find_kind(*does, fault->target);
	if (!kind) {
		*error = "does: " + *does + " hits " + targets_of(*does) + ", not " + *hits;
		return false;
	}
	fault->action = kind->action;

	std::vector<Parameter> parameters = parameters_of(*kind);
	for (const auto &[key, value] : values) {
		if (key == "hits" || key == "does")
			continue;
		if (key == "start") {
			std::vector<std::string> start = split_words(value);
			const bool counted = start.size() == 2 && start[1] == "frames" &&
			                     start[0].find_first_not_of("0123456789") == std::string::npos;
			uint64_t frames;
			bool beyond = false;
			if (counted && parse_count(start[0], UINT32_MAX, &frames)) {
				fault->start_frames = static_cast<uint32_t>(frames);
			} else if (counted) {
				*error = "start: at most " + std::to_string(UINT32_MAX) + " frames, not \"" + value +
				         "\"";
				return false;
			} else if (!parse_duration(value, &fault->start_after, &beyond)) {
				*error = std::string("start: a time ") +
				         (beyond ? "of " + longest_time_text() : "such as 2s or 500ms") +
				         ", or N frames, not \"" + value + "\"";
				return false;
			}
			continue;
		}
		if (key == "lasts") {
			Milliseconds lasts;
			if (!parse_duration(value, &lasts)) {
				*error = "lasts: " + time_error(value, "2s or 500ms");
				return false;
			}
			fault->lasts = lasts;
			continue;
		}
		const Parameter *parameter = nullptr;
		for (const Parameter &p : parameters)
			if (key == p.key->key)
				parameter = &p;
		if (!parameter) {
			std::string accepted = "hits, does, start, lasts";
			for (const Parameter &p : parameters)
				accepted += std::string(", ") + p.key->key;
			*error = key + ": not a key of a " + kind->word + " fault (" + accepted + ")";
			return false;
		}
		if (!parameter->key->set(value, fault, error))
			return false;
	}
	for (const Parameter &parameter : parameters) {
		if (values.count(parameter.key->key))
			continue;
		if (parameter.required) {
			*error = std::string(parameter.key->key) + ": missing (" + kind->word + " needs it)";
			return false;
		}
		if (!take_omitted(parameter, fault, error))
			return false;
	}
	return finish(*kind, fault, error);
}

// Only the target fields are filled in. The action keeps its default, kHangUp, which says nothing
// about what was asked, so callers must not read it.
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
	const std::string &word = words[at];
	if (!is_action(word)) {
		*error = "unknown action \"" + word + "\"";
		return false;
	}
	++at;
	const FaultKind *kind = find_kind(word, fault->target);
	if (!kind) {
		*error = word + " hits " + targets_of(word);
		return false;
	}
	fault->action = kind->action;
	for (const Parameter &parameter : parameters_of(*kind)) {
		// An optional parameter is there unless the next word is the time
		// it lasts.
		bool present = at < words.size() && (parameter.required || !is_time_word(words[at]));
		if (!present) {
			if (parameter.required) {
				*error = word + " needs " + kind->parameters;
				return false;
			}
			if (!take_omitted(parameter, fault, error))
				return false;
			continue;
		}
		if (!parameter.key->set(words[at++], fault, error))
			return false;
	}
	if (at < words.size()) {
		Milliseconds lasts;
		if (!parse_duration(words[at], &lasts)) {
			*error = time_error(words[at], "2s or 500ms");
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
	for (const std::string &w : words)
		name += (name.empty() ? "" : " ") + w;
	fault->name = name;
	return finish(*kind, fault, error);
}

} // namespace mirvo::sim
