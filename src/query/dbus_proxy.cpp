#include "dbus_proxy.h"

namespace mirvo::query {
namespace {

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

} // namespace

ProxyPtr new_system_proxy(const char *name, const char *path, const char *interface,
                          ErrorPtr &error) noexcept
{
	error.reset();
	if (!g_variant_is_object_path(path)) {
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
		                        "invalid object path '%s'", path));
		return nullptr;
	}
	// The process's shared system bus connection, as a proxy for the bus
	// would use. Once the bus has gone that connection stays closed, and GIO,
	// asked for a proxy on it, raises critical warnings in the host program
	// before it fails; a closed connection is refused here instead.
	ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, out(error)));
	if (!bus) {
		if (!error)
			error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no reason given"));
		return nullptr;
	}
	if (g_dbus_connection_is_closed(bus.get())) {
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED, "The connection is closed"));
		return nullptr;
	}
	ProxyPtr proxy(g_dbus_proxy_new_sync(bus.get(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
	                                     nullptr, name, path, interface, nullptr, out(error)));
	if (!proxy && !error)
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no reason given"));
	return proxy;
}

} // namespace mirvo::query
