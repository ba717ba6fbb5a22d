#include "dbus_proxy.h"

namespace mirvo::query {

ProxyPtr new_system_proxy(const char *name, const char *path, const char *interface,
                          ErrorPtr &error) noexcept
{
	error.reset();
	if (!g_variant_is_object_path(path)) {
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
		                        "invalid object path '%s'", path));
		return nullptr;
	}
	ProxyPtr proxy(g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SYSTEM,
	                                             G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
	                                             nullptr, name, path, interface, nullptr,
	                                             out(error)));
	if (!proxy && !error)
		error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no reason given"));
	return proxy;
}

} // namespace mirvo::query
