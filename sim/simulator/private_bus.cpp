// SPDX-License-Identifier: MIT
#include "sim/simulator/private_bus.h"

#include <gio/gio.h>
#include <glib.h>

#include <fstream>

namespace mirvo::sim {
namespace {

// Allows everything: the bus carries only the simulator's own services.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

} // namespace

bool PrivateBus::start(const std::string &folder, std::string *error)
{
	BusDaemon::Launch launch;
	launch.program = "dbus-daemon";
	launch.config_file = folder + "/bus.conf";
	launch.socket = folder + "/" + kSocketName;
	// Its warnings (an fd limit it may not raise, say) mean nothing to the
	// application's developer: they are kept for a failed start only.
	launch.messages_file = folder + "/bus.log";
	std::string config = kConfig;
	// The configuration's own listen, which --address replaces, is still
	// read: it must be well-formed whatever the folder's name.
	gchar *escaped = g_dbus_address_escape_value(launch.socket.c_str());
	gchar *markup = g_markup_escape_text(escaped, -1);
	config.replace(config.find("@SOCKET@"), 8, markup);
	g_free(markup);
	g_free(escaped);
	{
		std::ofstream out(launch.config_file);
		out << config;
		if (!out) {
			*error = "cannot write " + launch.config_file;
			return false;
		}
	}
	return daemon_.start(launch, error);
}

} // namespace mirvo::sim
