/* SPDX-License-Identifier: MIT */
#pragma once

// A folder of its own under the temporary folder, removed with all it holds
// (links are removed, never followed). An empty path, and a failure of the
// test, when it cannot be made.

#include <string>

namespace mirvo::test {

class TempDir {
public:
	// `prefix` names the folder, so that one left behind says whose it was.
	explicit TempDir(const char *prefix = "mirvo-test");
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }

private:
	std::string path_;
};

} // namespace mirvo::test
