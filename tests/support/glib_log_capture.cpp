// SPDX-License-Identifier: MIT
#include "tests/support/glib_log_capture.h"

#include <glib.h>

#include <mutex>

namespace mirvo::test {
namespace {

// Copies the text of GLib warnings, criticals and errors into one shared list, which
// take_glib_warnings() hands over and empties. GLib calls the writer on whichever thread logs, so
// the list is used only under the mutex.
std::mutex &warnings_mutex()
{
	static std::mutex mutex;
	return mutex;
}

std::vector<std::string> &warnings()
{
	static std::vector<std::string> list;
	return list;
}

GLogWriterOutput record_warning(GLogLevelFlags level, const GLogField *fields, gsize count,
                                gpointer)
{
	if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
		std::string text;
		// A negative length marks a nul-terminated value; otherwise it is the byte count and no
		// terminator may be assumed.
		for (gsize i = 0; i < count; ++i)
			if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
				text = fields[i].length < 0
					       ? std::string(static_cast<const char *>(fields[i].value))
					       : std::string(static_cast<const char *>(fields[i].value),
					                     static_cast<std::size_t>(fields[i].length));
		std::lock_guard<std::mutex> lock(warnings_mutex());
		warnings().push_back(text);
	}
	return g_log_writer_default(level, fields, count, nullptr);
}

} // namespace

void capture_glib_warnings()
{
	// GLib lets a program set its writer function only once, so a second call must not reach it.
	static std::once_flag once;
	std::call_once(once, [] { g_log_set_writer_func(record_warning, nullptr, nullptr); });
}

std::vector<std::string> take_glib_warnings()
{
	std::lock_guard<std::mutex> lock(warnings_mutex());
	std::vector<std::string> taken;
	taken.swap(warnings());
	return taken;
}

} // namespace mirvo::test
