/* SPDX-License-Identifier: MIT */
#pragma once

// The test program defines sysconf(): it forwards to the C library, except
// that while a ReportedLevel2Cache lives it answers _SC_LEVEL2_CACHE_SIZE
// with the size that object was given, as the C library of a processor with
// that cache would (0: none reported, as on the camera). The library sizes
// its blocks of rows from that answer, so a test can fix them whatever
// machine it runs on.

namespace mirvo::test {

class ReportedLevel2Cache {
public:
	explicit ReportedLevel2Cache(long bytes);
	~ReportedLevel2Cache();
	ReportedLevel2Cache(const ReportedLevel2Cache &) = delete;
	ReportedLevel2Cache &operator=(const ReportedLevel2Cache &) = delete;
};

} // namespace mirvo::test
