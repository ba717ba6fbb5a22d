#include "dbus_proxy.h"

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

QueryBus::QueryBus() noexcept : context_(g_main_context_new())
{
	g_main_context_push_thread_default(context_);
}

QueryBus::~QueryBus()
{
	// Closed before it is dropped, so that its socket goes now; a connection
	// the bus has closed already only says so. Its "closed" notification is
	// queued on the query's context by then.
	if (connection_)
		g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
	connection_.reset();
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
	if (!connection_) {
		connection_ = connect_system_bus(error);
		if (!connection_) {
			set_error_if_missing(error);
			return nullptr;
		}
	}
	ProxyPtr proxy(g_dbus_proxy_new_sync(connection_.get(),
	                                     G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
	                                     name, path, interface, nullptr, out(error)));
	if (!proxy)
		set_error_if_missing(error);
	return proxy;
}

} // namespace mirvo::query
