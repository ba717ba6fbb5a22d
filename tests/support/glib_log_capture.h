/* SPDX-License-Identifier: MIT */
#pragma once

// Records GLib's own warnings and criticals (a g_return_if_fail that fired
// inside GIO, for one), which otherwise only reach stderr and leave a test
// green.

#include <string>
#include <vector>

namespace mirvo::test {

// Installs the recorder; the first call does it, later calls do nothing.
void capture_glib_warnings();

// GLib warnings, criticals and errors since the last call, in order.
std::vector<std::string> take_glib_warnings();

} // namespace mirvo::test
