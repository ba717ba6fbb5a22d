/* SPDX-License-Identifier: MIT */
#pragma once

// Stand-ins for the platform's services on the D-Bus system bus: the stream
// cache, image control and video control. They run inside the host process
// (a test program or the simulator) on a message bus connection of their own,
// answering from a thread of their own with its own main context, so they
// need no program of their own and no main loop of the host's. What they
// answer is scripted and may change at any time; every method call they
// receive is recorded.

#include "peers/bus_services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mirvo::sim {

// A D-Bus error sent in place of the answer.
struct ErrorReply {
	std::string name;
	std::string message;
};

// What a service does with each call, in order of precedence: `stall`, then
// `error`, then `body` (the whole reply in GVariant text format, a tuple such
// as "('x',)", to answer with a reply of the wrong type), then its ordinary
// answer.
struct Fault {
	std::optional<ErrorReply> error;
	std::optional<std::string> body;
	// The call is received (and recorded) but held unanswered, as a hung
	// service holds it; the calls held are answered, by the script of the
	// time, once the service's script is set without a stall.
	bool stall = false;
};

// The stream cache at bus::kCachePath: GetStreams answers "(as)" with `streams`.
struct CacheScript {
	bool present = true;  // owns bus::kCacheName
	std::vector<std::string> streams;
	Fault fault;
};

// Image control or video control: Properties.Get of the service's framerate
// property answers "(v)" holding the "i" of the object's entry. Image control
// numbers its objects from 0 ("/com/orvex/ImageControl/<n>/0"), video control
// from 1 ("/com/orvex/VideoControl/<n>"); an object without an entry answers
// "org.freedesktop.DBus.Error.UnknownObject", another interface or property
// "org.freedesktop.DBus.Error.InvalidArgs".
struct ControlScript {
	bool present = true;  // owns the service's bus name
	std::map<uint32_t, int32_t> framerates;
	Fault fault;
};

// One method call as it arrived.
struct ServiceCall {
	std::string service;  // the bus name of the service the call reached
	std::string path;
	std::string interface;
	std::string member;
	std::string arguments;  // the body in GVariant text format, "()" for none

	bool operator==(const ServiceCall &other) const
	{
		return service == other.service && path == other.path &&
		       interface == other.interface && member == other.member &&
		       arguments == other.arguments;
	}
};

void PrintTo(const ServiceCall &call, std::ostream *os);

class PlatformServices {
public:
	PlatformServices();
	~PlatformServices();
	PlatformServices(const PlatformServices &) = delete;
	PlatformServices &operator=(const PlatformServices &) = delete;

	// Connects to the message bus at `address` (a D-Bus address such as
	// "unix:path=/run/bus"), starts serving and takes the bus names of the
	// services that are present. False, with the reason in `error`, if any
	// of it fails.
	bool start(const std::string &address, std::string *error = nullptr);
	// Gives up the bus names, closes the connection and ends the thread.
	void stop();

	// Each applies to calls from now on. A change of presence is complete
	// (the bus name owned or released) when the call returns. False if the
	// bus refused the change or a fault body is not a tuple in GVariant text.
	bool set_cache(CacheScript script);
	bool set_image_control(ControlScript script);
	bool set_video_control(ControlScript script);

	// Runs on the services' thread for every call, before it is answered.
	void set_call_hook(std::function<void(const ServiceCall &)> hook);
	// Runs on the services' thread for every call once it is answered, with
	// the answer: the reply's body in GVariant text format, or "error NAME:
	// MESSAGE".
	void set_answer_hook(std::function<void(const ServiceCall &, const std::string &)> hook);

	// The calls received since the last take, in order of arrival.
	std::vector<ServiceCall> take_calls();

	struct State;

private:
	std::unique_ptr<State> state_;
};

} // namespace mirvo::sim
