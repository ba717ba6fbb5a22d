/* SPDX-License-Identifier: MIT */
#pragma once

// mirvosrc in a GstHarness against the streaming daemon stand-in, with the
// platform's stream list served by the stream cache stand-in on the
// program's private system bus.

#include "tests/support/case_name.h"
#include "tests/support/daemon_fixture.h"
#include "sim/frames/frame_source.h"
#include "sim/dbus/platform_services.h"

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::test {

struct HarnessTeardown {
	void operator()(GstHarness *h) const { gst_harness_teardown(h); }
};
using HarnessPtr = std::unique_ptr<GstHarness, HarnessTeardown>;

struct BufferUnref {
	void operator()(GstBuffer *b) const { gst_buffer_unref(b); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct ObjectUnref {
	void operator()(gpointer p) const { gst_object_unref(p); }
};
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;

// Element settings as gst-launch-1.0 takes them: name and value text.
using Settings = std::vector<std::pair<std::string, std::string>>;

// The platform's stream list of the simulator's built-in camera.
extern const std::vector<std::string> kDefaultStreams;

// The caps of a structure as text, for comparing with what a row expects.
std::string caps_text(GstCaps *caps);

// The bytes of `buffer`; empty when it cannot be mapped.
std::string bytes_of(GstBuffer *buffer);

// The caps on the harness's sink pad now (a reference), or NULL.
GstCaps *current_caps(GstHarness *h);

// The first error or warning message on `bus` within `seconds`.
struct Posted {
	GstMessageType type = GST_MESSAGE_UNKNOWN;  // UNKNOWN: nothing came
	GQuark domain = 0;
	int code = 0;
	std::string text;
	std::string debug;
};
Posted next_posted(GstBus *bus, GstMessageType types, int seconds = 30);

class SrcTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// A harness around a new mirvosrc with `settings`, whose downstream takes
	// `sink_caps`; not yet playing. Its messages go to bus_ if `watched`.
	HarnessPtr harness(const char *sink_caps, const Settings &settings = {}, bool watched = true);

	// Sessions from now on answer every PULL with the next frame of the kind
	// their open command asks for (codec, resolution; fps ignored), frame
	// timestamps starting at `first_timestamp` with the asked fps.
	void serve_what_is_asked(uint64_t first_timestamp = 1000);

	// The bytes the daemon received in its first session, once it has ended.
	std::string first_session_bytes();

	std::unique_ptr<TempDir> dir_;
	std::unique_ptr<sim::FakeDaemon> daemon_;
	sim::PlatformServices services_;
	BusPtr bus_;
};

} // namespace mirvo::test
