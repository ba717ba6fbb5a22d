// SPDX-License-Identifier: MIT
// Exported functions of the native device session: forwarders into
// mirvo::native. The internals allocate only through GLib and are noexcept,
// so they are called directly.
#include "mirvo.h"

#include "src/native/native_session.h"
#include "src/query/platform.h"

#include <cerrno>

extern "C" {

// The first channel, whose node is "/dev/cam0": channel 1 passes every
// check of the channel and its node name.
mirvo_native *mirvo_open_native(uint32_t width, uint32_t height) noexcept
{
	return mirvo::native::open_native_channel(1, width, height);
}

mirvo_native *mirvo_open_native_channel(uint32_t channel, uint32_t width,
                                        uint32_t height) noexcept
{
	return mirvo::native::open_native_channel(channel, width, height);
}

mirvo_native *mirvo_platform_open_native(mirvo_platform *platform, uint32_t channel,
                                         uint32_t width, uint32_t height) noexcept
{
	if (!platform)
		return nullptr;
	mirvo::query::Platform::Call call(platform->platform);
	return mirvo::native::open_native_channel(channel, width, height, &platform->platform);
}

int mirvo_start_native(mirvo_native *native) noexcept
{
	if (!native)
		return -EINVAL;
	return mirvo::native::start_native(native);
}

void *mirvo_get_image_native(mirvo_native *native) noexcept
{
	if (!native)
		return nullptr;
	return mirvo::native::get_image_native(native);
}

int mirvo_close_native(mirvo_native *native) noexcept
{
	if (!native)
		return 0;
	return mirvo::native::close_native(native);
}

} // extern "C"
