#pragma once

#include "glib_ptr.h"

namespace mirvo::query {

// A proxy on the system bus for `name` at `path`, made without loading
// properties, without interface information and without a cancellable.
// On failure the result is empty and `error` always holds the reason: GIO
// refuses some arguments (an object path that is not valid, for one) with a
// critical warning and no error at all, so the path is checked first and a
// missing error is replaced by one that says so.
ProxyPtr new_system_proxy(const char *name, const char *path, const char *interface,
                          ErrorPtr &error) noexcept;

} // namespace mirvo::query
