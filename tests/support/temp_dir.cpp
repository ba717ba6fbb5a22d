// SPDX-License-Identifier: MIT
#include "tests/support/temp_dir.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

// Removes what `folder` holds, the folders in it with their contents.
void remove_contents(const std::string &folder)
{
	GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
	if (!dir)
		return;
	while (const gchar *name = g_dir_read_name(dir)) {
		const std::string path = folder + "/" + name;
		if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) &&
		    !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) {
			remove_contents(path);
			g_rmdir(path.c_str());
		} else {
			g_remove(path.c_str());
		}
	}
	g_dir_close(dir);
}

} // namespace

TempDir::TempDir(const char *prefix)
{
	GError *error = nullptr;
	const std::string name = std::string(prefix) + "-XXXXXX";
	gchar *made = g_dir_make_tmp(name.c_str(), &error);
	if (!made) {
		ADD_FAILURE() << "cannot make a temporary folder: " << error->message;
		g_error_free(error);
		return;
	}
	path_ = made;
	g_free(made);
}

TempDir::~TempDir()
{
	if (path_.empty())
		return;
	remove_contents(path_);
	g_rmdir(path_.c_str());
}

} // namespace mirvo::test
