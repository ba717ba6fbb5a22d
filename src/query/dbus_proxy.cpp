// SPDX-License-Identifier: MIT
#include "src/query/dbus_proxy.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace mirvo::query {
namespace {

void set_error_if_missing(ErrorPtr &error)
{
	if (!error)
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no reason given"));
}

// A new connection to the system bus at the address GLib gives it (the
// environment's DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), as a
// message bus client, the way GLib makes its shared one.
ConnectionPtr connect_system_bus(ErrorPtr &error)
{
	GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, out(error)));
	if (!address)
		return nullptr;
	ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
		address.get(),
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
		                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, out(error)));
	if (connection)
		g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
	return connection;
}

} // namespace

bool descriptors_free(int count, int &reason) noexcept
{
	// Event descriptors made and closed just before show that there is room.
	constexpr int kMost = 8;
	int spare[kMost];
	int made = 0;
	while (made < count && made < kMost && (spare[made] = eventfd(0, EFD_CLOEXEC)) >= 0)
		++made;
	reason = errno;
	for (int i = 0; i < made; ++i)
		::close(spare[i]);
	return made >= count;
}

GError *connection_closed_error() noexcept
{
	return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
	                           g_dgettext("glib20", "The connection is closed"));
}

QueryBus::QueryBus() noexcept
{
	// The descriptors a query needs at once: the wake-up descriptor of its
	// main context, the connection's socket, and the wake-up descriptor of
	// the main context that each of GLib's synchronous calls makes for
	// itself while it runs. GLib ends the process when it cannot have a
	// wake-up descriptor, so the query goes ahead only when they are free.
	constexpr int kDescriptorsNeeded = 3;
	if (!descriptors_free(kDescriptorsNeeded, context_errno_))
		return;
	context_ = g_main_context_new();
	g_main_context_push_thread_default(context_);
}

namespace {

void on_close_done(GObject *source, GAsyncResult *result, gpointer data)
{
	g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, nullptr);
	*static_cast<bool *>(data) = true;
}

void on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
	*static_cast<bool *>(data) = true;
}

} // namespace

gulong watch_closed(GDBusConnection *connection, bool *closed) noexcept
{
	return g_signal_connect(connection, "closed", G_CALLBACK(on_closed), closed);
}

void close_connection(GMainContext *context, ConnectionPtr &connection, const bool &closed,
                      gulong handler) noexcept
{
	bool done = g_dbus_connection_is_closed(connection.get());
	if (!done)
		g_dbus_connection_close(connection.get(), nullptr, on_close_done, &done);
	while (!done || !closed)
		g_main_context_iteration(context, TRUE);
	g_signal_handler_disconnect(connection.get(), handler);
	connection.reset();
	while (g_main_context_iteration(context, FALSE)) {
	}
}

QueryBus::~QueryBus()
{
	if (connection_) {
		// Closed before it is dropped, so that its socket goes now. The
		// "closed" notification, which GLib queues on this context once the
		// connection is closed, by the bus or by this close, cannot have run
		// yet: nothing else iterates this context.
		bool closed = false;
		gulong handler = watch_closed(connection_.get(), &closed);
		close_connection(context_, connection_, closed, handler);
	}
	if (!context_)
		return;
	while (g_main_context_iteration(context_, FALSE)) {
	}
	g_main_context_pop_thread_default(context_);
	g_main_context_unref(context_);
}

ProxyPtr QueryBus::proxy(const char *name, const char *path, const char *interface,
                         ErrorPtr &error) noexcept
{
	error.reset();
	if (!g_variant_is_object_path(path)) {
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
		                        "invalid object path '%s'", path));
		return nullptr;
	}
	if (!context_) {
		error.reset(g_error_new_literal(G_IO_ERROR, g_io_error_from_errno(context_errno_),
		                                g_strerror(context_errno_)));
		return nullptr;
	}
	if (!connection_) {
		connection_ = connect_system_bus(error);
		if (!connection_) {
			set_error_if_missing(error);
			return nullptr;
		}
	} else if (g_dbus_connection_is_closed(connection_.get())) {
		// The bus went away during an earlier call of this query. A proxy
		// made on the closed connection would fail all the same, and GIO
		// raises a critical on the way. The reason is GLib's own, in GLib's
		// translation.
		error.reset(connection_closed_error());
		return nullptr;
	}
	ProxyPtr proxy(g_dbus_proxy_new_sync(connection_.get(), kProxyFlags, nullptr, name, path,
	                                     interface, nullptr, out(error)));
	if (!proxy)
		set_error_if_missing(error);
	return proxy;
}

bool QueryBus::call(const MethodCall &call, GVariant *parameters, VariantPtr &reply,
                    ErrorPtr &error) noexcept
{
	// Held from here, so that a call never made does not leak them.
	VariantPtr held(parameters ? g_variant_ref_sink(parameters) : nullptr);
	ProxyPtr made = proxy(call.name, call.path, call.interface, error);
	if (!made)
		return false;
	reply.reset(g_dbus_proxy_call_sync(made.get(), call.method, held.get(), G_DBUS_CALL_FLAGS_NONE,
	                                   -1, nullptr, out(error)));
	return true;
}

} // namespace mirvo::query
