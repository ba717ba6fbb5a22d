// SPDX-License-Identifier: MIT
#include "sim/dbus/platform_services.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace mirvo::sim {
namespace {

// Plays three platform D-Bus services, each on a bus connection of its own, with scripted answers.
// Method calls are taken by a filter on the connection's worker thread and queued as jobs on one
// main context, where a single thread answers them in handle() from a copy of the current script.
// The setters replace scripts, and set_presence() takes or gives up the matching bus name. start()
// connects and installs the filters before it takes names, and stop() gives the names up before it
// closes the connections.
constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";
// Bounds every call to the bus itself, so a bus that has gone away fails
// the host instead of hanging it.
constexpr int kBusCallTimeoutMs = 5000;
// RequestName: fail rather than queue behind another owner.
constexpr guint32 kNameFlagDoNotQueue = 4;
// The two RequestName results that mean this connection holds the name; set_presence() treats
// every other one as a failure.
constexpr guint32 kNamePrimaryOwner = 1;
constexpr guint32 kNameAlreadyOwner = 4;


constexpr char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr char kUnknownObject[] = "org.freedesktop.DBus.Error.UnknownObject";
constexpr char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kFailed[] = "org.freedesktop.DBus.Error.Failed";

// The values index State::endpoints and the presence array in start(), so their order and
// kServiceCount must change together with those.
enum class Service { Cache, ImageControl, VideoControl };
constexpr int kServiceCount = 3;

const char *bus_name_of(Service service)
{
	switch (service) {
	case Service::Cache:
		return bus::kCacheName;
	case Service::ImageControl:
		return bus::kImageControlName;
	case Service::VideoControl:
		return bus::kVideoControlName;
	}
	return "";
}

// A reply, or the error that replaces it.
struct Answer {
	GVariant *body = nullptr;  // the reply body, floating or owned
	std::string error_name;  // empty: no error
	std::string error_message;
};

Answer error_answer(std::string name, std::string message)
{
	Answer answer;
	answer.error_name = std::move(name);
	answer.error_message = std::move(message);
	return answer;
}

// GDBus takes a message body as a tuple of its arguments, so a scripted body must parse as one:
// (uint32 7,) passes, while uint32 7 parses but is refused.
bool is_tuple_text(const std::string &text)
{
	GVariant *parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
	if (!parsed)
		return false;
	const bool tuple = g_variant_is_of_type(parsed, G_VARIANT_TYPE_TUPLE);
	g_variant_unref(parsed);
	return tuple;
}

// Checked when a script is set, so that building the reply later does not fail on a bad name or
// body. D-Bus error names follow the rules of interface names. A fault with neither part is valid
// and means a normal answer.
bool fault_is_valid(const Fault &fault)
{
	return (!fault.error || g_dbus_is_interface_name(fault.error->name.c_str())) &&
	       (!fault.body || is_tuple_text(*fault.body));
}

// A scripted fault as an answer; false when the service answers normally.
bool fault_answer(const Fault &fault, Answer &answer)
{
	if (fault.error) {
		answer = error_answer(fault.error->name, fault.error->message);
		return true;
	}
	if (fault.body) {
		answer.body = g_variant_parse(nullptr, fault.body->c_str(), nullptr, nullptr, nullptr);
		if (!answer.body)
			answer = error_answer(kFailed, "the scripted reply does not parse");
		return true;
	}
	return false;
}

// The number in `path` after `prefix` and before `suffix`: plain decimal
// digits, as the services name their objects.
std::optional<uint32_t> object_number(const std::string &path, const char *prefix,
                                      const char *suffix)
{
	const std::size_t prefix_length = std::strlen(prefix);
	const std::size_t suffix_length = std::strlen(suffix);
	if (path.size() <= prefix_length + suffix_length || path.compare(0, prefix_length, prefix) != 0 ||
	    path.compare(path.size() - suffix_length, suffix_length, suffix) != 0)
		return std::nullopt;
	const std::string digits = path.substr(prefix_length, path.size() - prefix_length - suffix_length);
	// Ten digits are enough for UINT32_MAX and too few to overflow strtoull(); 4294967296 gets
	// through here and is refused by the comparison below.
	if (digits.empty() || digits.size() > 10 ||
	    digits.find_first_not_of("0123456789") != std::string::npos)
		return std::nullopt;
	const unsigned long long number = std::strtoull(digits.c_str(), nullptr, 10);
	if (number > UINT32_MAX)
		return std::nullopt;
	return static_cast<uint32_t>(number);
}

} // namespace

void PrintTo(const ServiceCall &call, std::ostream *os)
{
	*os << "{" << call.service << " " << call.path << " " << call.interface << "."
	    << call.member << call.arguments << "}";
}

namespace {

// One service's own connection to the bus, as if it were a program of its
// own: the caller's proxy addresses the unique name of the name's owner, so
// the connection a call arrives on tells which service it was meant for.
struct Endpoint {
	PlatformServices::State *state = nullptr;
	Service service = Service::Cache;
	GDBusConnection *connection = nullptr;
	guint filter_id = 0;
	bool owned = false;  // holds the service's bus name
};

} // namespace

struct PlatformServices::State {
	GMainContext *context = nullptr;
	// Set to end the thread. A GMainLoop would not do: g_main_loop_run()
	// forgets a quit that comes before it has started, and a host that stops
	// the services at once would then wait for the thread for ever.
	std::atomic<bool> stopping{false};
	std::thread thread;
	Endpoint endpoints[kServiceCount];

	// Held while the bus names change hands; guards Endpoint::owned.
	std::mutex presence_mutex;

	// Guards the scripts, the hook and the record of calls.
	std::mutex mutex;
	CacheScript cache;
	ControlScript image_control;
	ControlScript video_control;
	std::function<void(const ServiceCall &)> hook;
	std::function<void(const ServiceCall &, const std::string &)> answer_hook;
	std::vector<ServiceCall> calls;
	// The calls each service holds while it stalls (owned references).
	std::vector<GDBusMessage *> held[kServiceCount];

	bool set_presence(Service service, bool present, std::string *error_text);
	void handle(const Endpoint &endpoint, GDBusMessage *message, bool recorded = false);
	void release_held(Service service, bool stalls);
	Answer answer_cache(const ServiceCall &call, const CacheScript &script);
	Answer answer_control(const ServiceCall &call, GDBusMessage *message,
	                      const ControlScript &script, const char *prefix, const char *suffix,
	                      const char *interface, const char *property);
};

namespace {

struct Job {
	Endpoint *endpoint;
	GDBusMessage *message;
	bool recorded = false;  // a held call, recorded when it arrived
};

gboolean run_job(gpointer data)
{
	auto *job = static_cast<Job *>(data);
	job->endpoint->state->handle(*job->endpoint, job->message, job->recorded);
	return G_SOURCE_REMOVE;
}

// Runs as the source's destroy notification, after run_job() or when the context goes away with
// the job still queued, so the message is released either way.
void free_job(gpointer data)
{
	auto *job = static_cast<Job *>(data);
	g_object_unref(job->message);
	delete job;
}

// Runs on the connection's worker thread: method calls are taken over and
// answered on the services' own thread; everything else (the bus's replies
// to RequestName, its signals, outgoing messages) goes on as usual.
GDBusMessage *take_method_calls(GDBusConnection *, GDBusMessage *message, gboolean incoming,
                                gpointer data)
{
	if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
		return message;
	auto *endpoint = static_cast<Endpoint *>(data);
	g_main_context_invoke_full(endpoint->state->context, G_PRIORITY_DEFAULT, run_job,
	                           new Job{endpoint, message}, free_job);
	// A null result tells GDBus that the message has been consumed; the job now holds the filter's
	// reference.
	return nullptr;
}

// RequestName (with `flags`) or ReleaseName of `name` on `connection`; false
// with the reason when the bus gives no answer.
bool call_bus(GDBusConnection *connection, const char *method, const char *name, guint32 flags,
              bool with_flags, guint32 &result, std::string *error_text)
{
	GError *error = nullptr;
	GVariant *parameters = with_flags ? g_variant_new("(su)", name, flags) : g_variant_new("(s)", name);
	GVariant *reply = g_dbus_connection_call_sync(connection, kBusName, kBusPath, kBusInterface,
	                                              method, parameters, G_VARIANT_TYPE("(u)"),
	                                              G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
	                                              nullptr, &error);
	if (!reply) {
		if (error_text)
			*error_text = std::string(method) + " " + name + ": " + (error ? error->message : "failed");
		g_clear_error(&error);
		return false;
	}
	g_variant_get(reply, "(u)", &result);
	g_variant_unref(reply);
	return true;
}

} // namespace

// Makes ownership of the bus name match `present`; called with presence_mutex held. False, with
// the reason if error_text is not null, leaves `owned` as it was.
bool PlatformServices::State::set_presence(Service service, bool present, std::string *error_text)
{
	Endpoint &endpoint = endpoints[static_cast<int>(service)];
	// Without a connection there is nothing to do yet: start() reads `present` from the stored
	// scripts and takes the names then.
	if (!endpoint.connection || endpoint.owned == present)
		return true;
	guint32 result = 0;
	if (present) {
		if (!call_bus(endpoint.connection, "RequestName", bus_name_of(service),
		              kNameFlagDoNotQueue, true, result, error_text))
			return false;
		if (result != kNamePrimaryOwner && result != kNameAlreadyOwner) {
			if (error_text)
				*error_text = std::string("the bus did not give us ") + bus_name_of(service);
			return false;
		}
	} else if (!call_bus(endpoint.connection, "ReleaseName", bus_name_of(service), 0, false,
	                     result, error_text)) {
		return false;
	}
	// ReleaseName's result code is not looked at: released, unknown and not owned all mean that
	// the name is not ours.
	endpoint.owned = present;
	return true;
}

// The checks go from the method to its arguments and only then to the scripted fault, so a
// malformed call gets its own error even while a fault is set.
Answer PlatformServices::State::answer_cache(const ServiceCall &call, const CacheScript &script)
{
	if (call.path != bus::kCachePath || call.interface != bus::kCacheInterface || call.member != "GetStreams")
		return error_answer(kUnknownMethod, "no such method: " + call.interface + "." + call.member);
	if (call.arguments != "()")
		return error_answer(kInvalidArgs, "GetStreams takes no arguments");
	Answer answer;
	if (fault_answer(script.fault, answer))
		return answer;
	GVariantBuilder streams;
	g_variant_builder_init(&streams, G_VARIANT_TYPE_STRING_ARRAY);
	for (const std::string &stream : script.streams)
		g_variant_builder_add(&streams, "s", stream.c_str());
	answer.body = g_variant_new("(as)", &streams);
	return answer;
}

// Answers the property read Get for an object whose number lies between `prefix` and `suffix` in
// the path. With suffix "/0" and a framerate of 30 for number 3, the path that ends in "3/0" gets
// the body (<30>,), while an unlisted number 4 is an unknown object.
Answer PlatformServices::State::answer_control(const ServiceCall &call, GDBusMessage *message,
                                               const ControlScript &script, const char *prefix,
                                               const char *suffix, const char *interface,
                                               const char *property)
{
	if (call.interface != bus::kPropertiesInterface || call.member != "Get")
		return error_answer(kUnknownMethod, "no such method: " + call.interface + "." + call.member);
	const std::optional<uint32_t> number = object_number(call.path, prefix, suffix);
	if (!number || script.framerates.count(*number) == 0)
		return error_answer(kUnknownObject, "no object at " + call.path);
	GVariant *body = g_dbus_message_get_body(message);
	const gchar *asked_interface = nullptr;
	const gchar *asked_property = nullptr;
	if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)")))
		return error_answer(kInvalidArgs, "Get takes an interface and a property name");
	// The & forms borrow the strings from the body, so they last as long as the message does and
	// are not freed.
	g_variant_get(body, "(&s&s)", &asked_interface, &asked_property);
	if (std::strcmp(asked_interface, interface) != 0 || std::strcmp(asked_property, property) != 0)
		return error_answer(kInvalidArgs, std::string("no property ") + asked_interface + "." +
		                                      asked_property);
	Answer answer;
	if (fault_answer(script.fault, answer))
		return answer;
	answer.body = g_variant_new("(v)", g_variant_new_int32(script.framerates.at(*number)));
	return answer;
}

void PlatformServices::State::handle(const Endpoint &endpoint, GDBusMessage *message, bool recorded)
{
	GVariant *body = g_dbus_message_get_body(message);
	gchar *arguments = body ? g_variant_print(body, FALSE) : g_strdup("()");
	const gchar *path = g_dbus_message_get_path(message);
	const gchar *interface = g_dbus_message_get_interface(message);
	const gchar *member = g_dbus_message_get_member(message);
	ServiceCall call{bus_name_of(endpoint.service), path ? path : "",
	                 interface ? interface : "", member ? member : "", arguments};
	g_free(arguments);

	std::function<void(const ServiceCall &)> call_hook;
	std::function<void(const ServiceCall &, const std::string &)> answered;
	CacheScript cache_script;
	ControlScript control_script;
	bool stalls = false;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (!recorded) {
			calls.push_back(call);
			call_hook = hook;
		}
		const Fault &fault = endpoint.service == Service::Cache ? cache.fault
		                     : endpoint.service == Service::ImageControl ? image_control.fault
		                                                                 : video_control.fault;
		stalls = fault.stall;
		if (stalls) {
			held[static_cast<int>(endpoint.service)].push_back(
				static_cast<GDBusMessage *>(g_object_ref(message)));
		} else {
			answered = answer_hook;
			cache_script = cache;
			control_script = endpoint.service == Service::ImageControl ? image_control : video_control;
		}
	}
	if (call_hook)
		call_hook(call);
	if (stalls)
		return;

	Answer answer;
	switch (endpoint.service) {
	case Service::Cache:
		answer = answer_cache(call, cache_script);
		break;
	case Service::ImageControl:
		answer = answer_control(call, message, control_script, bus::kImageControlPathPrefix,
		                        bus::kImageControlPathSuffix, bus::kImageControlInterface,
		                        bus::kImageControlProperty);
		break;
	case Service::VideoControl:
		answer = answer_control(call, message, control_script, bus::kVideoControlPathPrefix,
		                        bus::kVideoControlPathSuffix, bus::kVideoControlInterface,
		                        bus::kVideoControlProperty);
		break;
	}

	// Owned from here on, whether it was built (floating) or parsed.
	if (answer.body)
		g_variant_take_ref(answer.body);
	if (answered) {
		if (!answer.error_name.empty()) {
			answered(call, "error " + answer.error_name + ": " + answer.error_message);
		} else {
			gchar *text = answer.body ? g_variant_print(answer.body, FALSE) : g_strdup("()");
			answered(call, text);
			g_free(text);
		}
	}
	if (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
		if (answer.body)
			g_variant_unref(answer.body);
		return;
	}
	GDBusMessage *reply;
	if (!answer.error_name.empty()) {
		reply = g_dbus_message_new_method_error_literal(message, answer.error_name.c_str(),
		                                                answer.error_message.c_str());
	} else {
		reply = g_dbus_message_new_method_reply(message);
		g_dbus_message_set_body(reply, answer.body);
		g_variant_unref(answer.body);
	}
	// The caller may have gone already; there is nobody to tell then.
	g_dbus_connection_send_message(endpoint.connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
	                               nullptr);
	g_object_unref(reply);
}

// Called with `mutex` held, once a service's script is set: the calls it
// held are answered, in the order they came, when it no longer stalls.
void PlatformServices::State::release_held(Service service, bool stalls)
{
	std::vector<GDBusMessage *> &calls_held = held[static_cast<int>(service)];
	if (stalls || calls_held.empty() || !context)
		return;
	Endpoint *endpoint = &endpoints[static_cast<int>(service)];
	for (GDBusMessage *message : calls_held)
		g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_job,
		                           new Job{endpoint, message, true}, free_job);
	calls_held.clear();
}

PlatformServices::PlatformServices() : state_(std::make_unique<State>()) {}

PlatformServices::~PlatformServices()
{
	stop();
}

// Connects all services, starts their thread and then takes the names of those whose scripts are
// present. On failure stop() undoes what was done, and error_text, if given, tells the reason.
// True at once when already started.
bool PlatformServices::start(const std::string &address, std::string *error_text)
{
	State &s = *state_;
	if (s.context)
		return true;
	s.context = g_main_context_new();
	// stop() leaves this set; without the reset, a second start would end its thread at once.
	s.stopping = false;

	for (int i = 0; i < kServiceCount; ++i) {
		Endpoint &endpoint = s.endpoints[i];
		endpoint.state = &s;
		endpoint.service = static_cast<Service>(i);
		// Made with the services' context as the thread default, so that
		// the connection's own signals are emitted there, not in the host's.
		GError *error = nullptr;
		g_main_context_push_thread_default(s.context);
		endpoint.connection = g_dbus_connection_new_for_address_sync(
			address.c_str(),
			static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
			                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
			nullptr, nullptr, &error);
		g_main_context_pop_thread_default(s.context);
		if (!endpoint.connection) {
			if (error_text)
				*error_text = std::string("cannot connect to ") + address + ": " +
				              (error ? error->message : "failed");
			g_clear_error(&error);
			stop();
			return false;
		}
		// Installed before the name is requested, so that no call to the service's name arrives
		// unfiltered. Jobs queued before the thread starts wait in the context.
		endpoint.filter_id = g_dbus_connection_add_filter(endpoint.connection,
		                                                  take_method_calls, &endpoint, nullptr);
	}
	s.thread = std::thread([&s] {
		g_main_context_push_thread_default(s.context);
		// TRUE blocks until there is work or a wakeup; the flag is looked at between iterations,
		// so stop() has to set it and also wake the context.
		while (!s.stopping)
			g_main_context_iteration(s.context, TRUE);
		g_main_context_pop_thread_default(s.context);
	});

	bool present[kServiceCount];
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		present[0] = s.cache.present;
		present[1] = s.image_control.present;
		present[2] = s.video_control.present;
	}
	bool taken = true;
	{
		std::lock_guard<std::mutex> lock(s.presence_mutex);
		for (int i = 0; i < kServiceCount && taken; ++i)
			taken = s.set_presence(static_cast<Service>(i), present[i], error_text);
	}
	// Only after presence_mutex is released, as stop() locks it again.
	if (!taken)
		stop();
	return taken;
}

void PlatformServices::stop()
{
	State &s = *state_;
	// The names are given up first, so that their next owner never finds
	// them still held while the bus is busy with the close.
	{
		std::lock_guard<std::mutex> lock(s.presence_mutex);
		for (int i = 0; i < kServiceCount; ++i)
			s.set_presence(static_cast<Service>(i), false, nullptr);
	}
	for (Endpoint &endpoint : s.endpoints) {
		if (!endpoint.connection)
			continue;
		g_dbus_connection_remove_filter(endpoint.connection, endpoint.filter_id);
		g_dbus_connection_close_sync(endpoint.connection, nullptr, nullptr);
	}
	if (s.thread.joinable()) {
		s.stopping = true;
		g_main_context_wakeup(s.context);
		s.thread.join();
	}
	for (Endpoint &endpoint : s.endpoints) {
		if (endpoint.connection)
			g_object_unref(endpoint.connection);
		endpoint.connection = nullptr;
		endpoint.owned = false;
	}
	// Calls that arrived but were never answered go with the context, and
	// the ones held by a stall with their record.
	for (std::vector<GDBusMessage *> &calls_held : s.held) {
		for (GDBusMessage *message : calls_held)
			g_object_unref(message);
		calls_held.clear();
	}
	if (s.context) {
		g_main_context_unref(s.context);
		s.context = nullptr;
	}
}

bool PlatformServices::set_cache(CacheScript script)
{
	if (!fault_is_valid(script.fault))
		return false;
	State &s = *state_;
	std::lock_guard<std::mutex> presence_lock(s.presence_mutex);
	if (!s.set_presence(Service::Cache, script.present, nullptr))
		return false;
	std::lock_guard<std::mutex> lock(s.mutex);
	s.cache = std::move(script);
	s.release_held(Service::Cache, s.cache.fault.stall);
	return true;
}

bool PlatformServices::set_image_control(ControlScript script)
{
	if (!fault_is_valid(script.fault))
		return false;
	State &s = *state_;
	std::lock_guard<std::mutex> presence_lock(s.presence_mutex);
	if (!s.set_presence(Service::ImageControl, script.present, nullptr))
		return false;
	std::lock_guard<std::mutex> lock(s.mutex);
	s.image_control = std::move(script);
	s.release_held(Service::ImageControl, s.image_control.fault.stall);
	return true;
}

bool PlatformServices::set_video_control(ControlScript script)
{
	if (!fault_is_valid(script.fault))
		return false;
	State &s = *state_;
	std::lock_guard<std::mutex> presence_lock(s.presence_mutex);
	if (!s.set_presence(Service::VideoControl, script.present, nullptr))
		return false;
	std::lock_guard<std::mutex> lock(s.mutex);
	s.video_control = std::move(script);
	s.release_held(Service::VideoControl, s.video_control.fault.stall);
	return true;
}

// Replaces the hook for later calls; one being answered goes on with the copy it took. An empty
// function turns the hook off.
void PlatformServices::set_call_hook(std::function<void(const ServiceCall &)> hook)
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	state_->hook = std::move(hook);
}

void PlatformServices::set_answer_hook(
	std::function<void(const ServiceCall &, const std::string &)> hook)
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	state_->answer_hook = std::move(hook);
}

std::vector<ServiceCall> PlatformServices::take_calls()
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	std::vector<ServiceCall> taken;
	// Swapped under the lock, so that each recorded call is handed out once, in the order the
	// calls were handled.
	taken.swap(state_->calls);
	return taken;
}

} // namespace mirvo::sim
