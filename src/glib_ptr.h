/* SPDX-License-Identifier: MIT */
#pragma once

#include <glib.h>
#include <gio/gio.h>

#include <memory>

namespace mirvo {

// Owning pointers for GLib objects, one deleter per release function.
struct GObjectUnref {
	void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct GVariantUnref {
	void operator()(GVariant *v) const noexcept { g_variant_unref(v); }
};
struct GErrorFree {
	void operator()(GError *e) const noexcept { g_error_free(e); }
};
struct GFree {
	void operator()(gpointer p) const noexcept { g_free(p); }
};
struct GStrvFree {
	void operator()(gchar **v) const noexcept { g_strfreev(v); }
};

using ProxyPtr = std::unique_ptr<GDBusProxy, GObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using StrvPtr = std::unique_ptr<gchar *, GStrvFree>;

// out(p) hands GLib a T** and adopts the result when the full expression
// ends (a C++17 stand-in for std::out_ptr).
template <typename P>
class Out {
public:
	explicit Out(P &p) noexcept : p_(p) {}
	~Out() { p_.reset(raw_); }
	Out(const Out &) = delete;
	Out &operator=(const Out &) = delete;
	operator typename P::pointer *() noexcept { return &raw_; }

private:
	P &p_;
	typename P::pointer raw_ = nullptr;
};

template <typename P>
Out<P> out(P &p) noexcept
{
	return Out<P>(p);
}

} // namespace mirvo
