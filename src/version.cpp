// SPDX-License-Identifier: MIT
// The library's version at run time: the header's, as the library was built.
#include "mirvo.h"

#define MIRVO_TEXT_(x) #x
#define MIRVO_TEXT(x) MIRVO_TEXT_(x)

extern "C" {

uint32_t mirvo_version(void) noexcept
{
	return MIRVO_VERSION_NUMBER;
}

const char *mirvo_version_string(void) noexcept
{
	return MIRVO_TEXT(MIRVO_VERSION_MAJOR) "." MIRVO_TEXT(MIRVO_VERSION_MINOR) "." MIRVO_TEXT(
		MIRVO_VERSION_MICRO);
}

} // extern "C"
