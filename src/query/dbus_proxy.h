/* SPDX-License-Identifier: MIT */
#pragma once

#include "src/query/bus_call.h"
#include "src/glib_ptr.h"

namespace mirvo::query {

// The queries watch neither signals nor the name's owner, and a call to a
// service that is not running still starts it if it can be started: the
// proxy subscribes to nothing and asks for no start-up when it is made. Its
// watch of the name's owner, which GLib keeps even without signals, adds no
// match rule on the bus either. That leaves one GetNameOwner as all it sends.
inline constexpr auto kProxyFlags = static_cast<GDBusProxyFlags>(
	G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
	G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION
#if GLIB_CHECK_VERSION(2, 72, 0)
	| G_DBUS_PROXY_FLAGS_NO_MATCH_RULE
#endif
);

// The system bus as one query sees it: a connection of the query's own,
// made when the first proxy is asked for and closed when the query ends.
//
// The process's shared system bus connection is left to the application.
// GLib makes that one end the process (SIGTERM) when the bus goes away under
// it, and it stays closed for good afterwards; a library that took it would
// hand both to every program that asks for a stream list. This connection
// never ends the process, and the next query simply connects again.
//
// Everything GLib queues for the connection and its proxies (their signal
// subscriptions' clean-up, the connection's "closed" notification) goes to a
// main context of the query's own, the thread-default one for as long as
// the query runs, and is run before the query returns. Queued on GLib's
// global default context instead, it would stay there for as long as the
// application does not iterate that context: memory for every query, the
// whole connection included.
//
// A main context needs a descriptor of its own, and GLib ends the process
// when it cannot have one; so the query first makes sure that the
// descriptors it needs are free and, when they are not, fails like a bus
// that cannot be reached, with the system's reason.
class QueryBus final : public BusCall {
public:
	QueryBus() noexcept;
	~QueryBus();
	QueryBus(const QueryBus &) = delete;
	QueryBus &operator=(const QueryBus &) = delete;

	// A proxy for `name` at `path` on this query's connection, made without
	// loading properties, without interface information and without a
	// cancellable, and without signal subscriptions or service start-up. A
	// connection that the bus has closed under the query makes no proxy:
	// the error says "The connection is closed". On failure the result is empty and `error` always holds
	// the reason: GIO refuses some arguments (an object path that is not
	// valid, for one) with a critical warning and no error at all, so the
	// path is checked first and a missing error is replaced by one that says
	// so. A bus that cannot be reached fails here, with GLib's reason.
	ProxyPtr proxy(const char *name, const char *path, const char *interface,
	               ErrorPtr &error) noexcept;

	// A proxy for the call's object, then the call, synchronous, without
	// call flags or cancellable and with the proxy's default time-out.
	bool call(const MethodCall &call, GVariant *parameters, VariantPtr &reply,
	          ErrorPtr &error) noexcept override;

private:
	GMainContext *context_ = nullptr;  // null when descriptors were short
	int context_errno_ = 0;            // why there is no context
	ConnectionPtr connection_;
};

// Whether `count` descriptors are free for the moment; when they are not,
// the system's reason (errno) in `reason`. A main context takes one for its
// wake-up, and GLib ends the process when it cannot have it.
bool descriptors_free(int count, int &reason) noexcept;

// A reason of GLib's own, in GLib's translation: "The connection is closed".
GError *connection_closed_error() noexcept;

// Connects the handler that sets `*closed` once the "closed" notification
// of `connection` has run; the handler's id.
gulong watch_closed(GDBusConnection *connection, bool *closed) noexcept;

// Closes `connection`, if it is still open, runs `context` until the close
// has completed and `closed` is true (set by the watch_closed() handler
// `handler`), disconnects the handler and drops the connection. The close's
// completion comes to the calling thread's default context, which must be
// `context`, the one the connection was made on; so does the "closed"
// notification, which holds the connection, and with it `context`, until it
// has run. The close is waited for there, rather than with
// g_dbus_connection_close_sync(), which would make a context (and so need a
// descriptor) of its own.
void close_connection(GMainContext *context, ConnectionPtr &connection, const bool &closed,
                      gulong handler) noexcept;

} // namespace mirvo::query
