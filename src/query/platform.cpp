// SPDX-License-Identifier: MIT
#include "src/query/platform.h"

#include "src/query/bus_socket.h"
#include "src/query/dbus_proxy.h"

#include <climits>

namespace mirvo::query {
namespace {

constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";

// The completion of an asynchronous operation, as the handle's context
// delivers it.
struct Pending {
	bool done = false;
	GAsyncResult *result = nullptr;  // owned once done
	~Pending()
	{
		if (result)
			g_object_unref(result);
	}
};

void on_done(GObject *, GAsyncResult *result, gpointer data)
{
	auto *pending = static_cast<Pending *>(data);
	pending->result = G_ASYNC_RESULT(g_object_ref(result));
	pending->done = true;
}

void on_close_done(GObject *source, GAsyncResult *result, gpointer closing)
{
	g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, nullptr);
	--*static_cast<int *>(closing);
}

gboolean mark_done(gpointer done)
{
	*static_cast<bool *>(done) = true;
	return G_SOURCE_REMOVE;
}

// Runs `context` until `pending` is done.
void wait_for(GMainContext *context, const Pending &pending)
{
	while (!pending.done)
		g_main_context_iteration(context, TRUE);
}

// Descriptors a connect needs: the connection's socket, and the wake-up
// descriptors GLib makes once in a process at its first use of tasks and of
// D-Bus (three; GLib ends the process when it cannot make them). Counted at
// every connect, since the library cannot tell whether the process has them
// yet.
constexpr int kConnectDescriptors = 4;

// Ends the connection's socket at once, so that GLib's D-Bus thread, which
// closes it, stops reading whatever the bus is still sending (a bus that
// floods the connection would keep that thread, and so every connection of
// the process, busy for as long as it sends).
void shut_down_socket(GDBusConnection *connection)
{
	GIOStream *stream = g_dbus_connection_get_stream(connection);
	if (!G_IS_SOCKET_CONNECTION(stream))
		return;
	GSocket *socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
	if (!g_socket_is_closed(socket))
		g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

} // namespace

Platform::Call::Call(Platform &platform) noexcept : platform_(platform)
{
	platform.deadline_ = MonotonicDeadline::after_ms(platform.timeout_ms_);
	if (platform.context_) {
		g_main_context_push_thread_default(platform.context_);
		platform.pushed_ = true;
	}
}

Platform::Call::~Call()
{
	if (platform_.pushed_)
		g_main_context_pop_thread_default(platform_.context_);
	platform_.pushed_ = false;
}

Platform::~Platform()
{
	if (!context_)
		return;
	g_main_context_push_thread_default(context_);
	const MonotonicDeadline until = MonotonicDeadline::after_ms(timeout_ms_);
	if (connection_)
		drop_connection(until);
	// Closes that earlier calls left under way, so that none holds this
	// context (and its descriptor) once it is given up.
	run_until(until, [this] { return closing_ == 0; });
	while (g_main_context_iteration(context_, FALSE)) {
	}
	g_main_context_pop_thread_default(context_);
	g_main_context_unref(context_);
}

int Platform::call_timeout_ms() const noexcept
{
	return deadline_.unlimited() ? G_MAXINT : deadline_.remaining_ms();
}

template <typename Done>
void Platform::run_until(const MonotonicDeadline &until, Done done) noexcept
{
	bool late = until.passed();
	GSource *timer = nullptr;
	if (!late && !until.unlimited()) {
		timer = g_timeout_source_new(static_cast<guint>(until.remaining_ms()));
		g_source_set_callback(timer, mark_done, &late, nullptr);
		g_source_attach(timer, context_);
	}
	while (!late && !done())
		g_main_context_iteration(context_, TRUE);
	if (timer) {
		g_source_destroy(timer);
		g_source_unref(timer);
	}
}

void Platform::drop_connection(const MonotonicDeadline &until) noexcept
{
	// The close runs in GLib's D-Bus thread, which tells this context when
	// it is done: waited for until `until` at most, so that a thread that
	// never runs (as in a child of fork()) holds no call up. A close still
	// under way then ends by itself; its completion is taken at a later
	// call, or at the end.
	if (!g_dbus_connection_is_closed(connection_.get())) {
		shut_down_socket(connection_.get());
		++closing_;
		g_dbus_connection_close(connection_.get(), nullptr, on_close_done, &closing_);
	}
	run_until(until, [this] { return closing_ == 0 && closed_notified_; });
	g_signal_handler_disconnect(connection_.get(), closed_handler_);
	closed_handler_ = 0;
	connection_.reset();
	while (g_main_context_iteration(context_, FALSE)) {
	}
}

bool Platform::ensure_connection(ErrorPtr &error) noexcept
{
	if (connection_ && g_dbus_connection_is_closed(connection_.get()))
		drop_connection(deadline_);
	if (connection_)
		return true;
	// GLib ends the process when it cannot have a wake-up descriptor, as
	// the handle's context and the connect's cancellable need: the connect
	// goes ahead only when those it needs are free.
	int reason = 0;
	if (!descriptors_free(kConnectDescriptors + (context_ ? 0 : 1), reason)) {
		error.reset(g_error_new_literal(G_IO_ERROR, g_io_error_from_errno(reason),
		                                g_strerror(reason)));
		return false;
	}
	if (!context_) {
		context_ = g_main_context_new();
		g_main_context_push_thread_default(context_);
		pushed_ = true;
	}
	return connect(error);
}

bool Platform::connect(ErrorPtr &error) noexcept
{
	// The environment's DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
	GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, out(error)));
	if (!address)
		return false;
	if (deadline_.passed()) {
		error.reset(timed_out_error());
		return false;
	}
	ConnectionPtr connection = connect_authenticated(address.get(), deadline_, error);
	if (!connection) {
		if (!error)
			error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no reason given"));
		return false;
	}
	// Never the process's end when the bus goes away: the next call
	// connects again.
	g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
	closed_notified_ = false;
	closed_handler_ = watch_closed(connection.get(), &closed_notified_);
	connection_ = std::move(connection);

	// The bus takes a connection's calls once it has said Hello.
	VariantPtr name;
	if (deadline_.passed()) {
		error.reset(timed_out_error());
	} else {
		Pending hello;
		g_dbus_connection_call(connection_.get(), kBusName, kBusPath, kBusInterface, "Hello",
		                       nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
		                       call_timeout_ms(), nullptr, on_done, &hello);
		wait_for(context_, hello);
		name.reset(g_dbus_connection_call_finish(connection_.get(), hello.result, out(error)));
	}
	if (!name) {
		drop_connection(deadline_);
		return false;
	}
	return true;
}

bool Platform::call(const MethodCall &call, GVariant *parameters, VariantPtr &reply,
                    ErrorPtr &error) noexcept
{
	// Held from here, so that a call never made does not leak them.
	VariantPtr held(parameters ? g_variant_ref_sink(parameters) : nullptr);
	error.reset();
	// GIO refuses an invalid object path with a critical warning only.
	if (!g_variant_is_object_path(call.path)) {
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
		                        "invalid object path '%s'", call.path));
		return false;
	}
	if (!ensure_connection(error))
		return false;
	if (deadline_.passed()) {
		error.reset(timed_out_error());
		return false;
	}
	Pending answered;
	g_dbus_connection_call(connection_.get(), call.name, call.path, call.interface, call.method,
	                       held.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms(), nullptr,
	                       on_done, &answered);
	wait_for(context_, answered);
	reply.reset(g_dbus_connection_call_finish(connection_.get(), answered.result, out(error)));
	return true;
}

} // namespace mirvo::query
