// SPDX-License-Identifier: MIT
#include "gst/mirvo_src.h"

#include "mirvo.h"
#include "gst/capture_clock.h"
#include "gst/frame_buffer.h"
#include "gst/offered_caps.h"
#include "gst/reconnect.h"
#include "gst/resume.h"
#include "gst/stream_caps.h"
#include "gst/stream_list.h"
#include "peers/daemon_properties.h"

#include <gst/video/video.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(mirvo_src_debug);
#define GST_CAT_DEFAULT mirvo_src_debug

namespace {

// How long an open may wait for the daemon's reply, and how long the rest of
// a frame message may take once its first bytes have come. unlock() ends
// either wait at once; the open in the change to PAUSED, which nothing
// interrupts, waits at most this long.
constexpr int kOpenTimeoutMs = 5000;
constexpr int kFrameRestTimeoutMs = 2000;
// How long each query of the platform's services (the stream list, a
// channel's framerate) may wait, so that a service that has hung holds a
// state change or a caps query up no longer.
constexpr int kPlatformTimeoutMs = 5000;

// Sizes and rate when neither downstream nor the platform's stream list
// decides them.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kDefaultFps = 30;

// The daemon's own timestamp of each frame (its clock, in microseconds), in
// nanoseconds in a GstReferenceTimestampMeta with these caps.
GstStaticCaps daemon_timestamp_caps = GST_STATIC_CAPS("timestamp/x-mirvo-daemon");

enum {
	PROP_0,
	PROP_PROPERTIES,
	PROP_STREAM,
	PROP_RECONNECT,
};

} // namespace

using mirvo::gst::Failure;
using mirvo::gst::Offer;

struct _GstMirvoSrc {
	GstPushSrc parent;

	// Properties, under the object lock.
	gchar *properties;
	gchar *stream_choice;
	gboolean reconnect;

	// Under the object lock: the caps offered, worked out in the change to
	// READY (NULL before and in NULL), and the serial number of the
	// settings and state they were worked out for: `settings_serial` counts
	// each change of `properties` or `stream` and each stop, after which they
	// are worked out again.
	Offer *offer;
	guint offer_serial;
	guint settings_serial;
	// The platform's services, from the change to READY to the change to
	// NULL, used under `platform_lock` by one thread at a time.
	mirvo_platform *platform;
	GMutex platform_lock;

	// What the negotiated caps ask the daemon for.
	gchar *media_type;
	gchar *open_props;
	gboolean gray8;
	GstVideoInfo info;
	GstClockTime frame_duration;
	gboolean downstream_video_meta;
	// Set while the caps follow the frames of the open stream, which stays
	// open as it is.
	gboolean following_frames;

	// The open stream (NULL while none), used by the streaming thread only,
	// and the poll set on its socket that unlock() interrupts. The next
	// frame is asked for as soon as one has come, so that one is always on
	// its way; one that has come whole by then waits in `held`, with the
	// clock time of its capture to stamp it with and the one it is judged
	// by after a pause.
	mirvo_stream *stream;
	GstPoll *poll;
	GstPollFD poll_fd;
	// Readable from unlock() to unlock_stop(): ends the library's waits.
	int cancel_fd;
	mirvo_frame *held;
	GstClockTime held_capture;
	GstClockTime held_captured;
	// The daemon's timestamps mapped to the pipeline clock, in the
	// streaming thread.
	mirvo::gst::CaptureClock clock;
	// Between unlock() and unlock_stop(): a failure then is the stop's, not
	// the stream's, and is not reported.
	gint unlocked;
	// Frames of before a pause, dropped after it.
	mirvo::gst::Resume resume;
	guint64 sequence;
	gboolean discont;
	// The back-off between attempts to reopen (with reconnect set).
	mirvo::gst::Reconnect retry;
};

// Constructed in place in the instance, which g_type_free_instance() frees
// without destructors.
static_assert(std::is_trivially_destructible_v<mirvo::gst::CaptureClock> &&
              std::is_trivially_destructible_v<mirvo::gst::Resume> &&
              std::is_trivially_destructible_v<mirvo::gst::Reconnect>);

G_DEFINE_TYPE(GstMirvoSrc, gst_mirvo_src, GST_TYPE_PUSH_SRC)
static bool stream_of(GstMirvoSrc *self, const GstStructure *s, std::string *media_type,
                      std::string *props);
// Below the sources of other cameras, which a machine with one of those and
// no camera platform offers first; autovideosrc picks this one where the
// platform is, and passes it by (its change to READY fails) where it is not.
GST_ELEMENT_REGISTER_DEFINE(mirvosrc, "mirvosrc", GST_RANK_SECONDARY, GST_TYPE_MIRVO_SRC)

namespace {

void close_stream(GstMirvoSrc *self)
{
	g_clear_pointer(&self->held, mirvo_frame_free);
	if (!self->stream)
		return;
	gst_poll_remove_fd(self->poll, &self->poll_fd);
	gst_poll_fd_init(&self->poll_fd);
	mirvo_close_stream(self->stream);
	self->stream = nullptr;
}

void replace_string(gchar **field, const gchar *value)
{
	g_free(*field);
	*field = g_strdup(value);
}

void post_failure(GstMirvoSrc *self, const Failure &failure)
{
	gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, failure.domain, failure.code,
	                         g_strdup(failure.text.c_str()), g_strdup(failure.debug.c_str()),
	                         __FILE__, GST_FUNCTION, __LINE__);
}

// The clock time now, or GST_CLOCK_TIME_NONE without a clock.
GstClockTime clock_now(GstMirvoSrc *self)
{
	GstClock *clock = gst_element_get_clock(GST_ELEMENT(self));
	if (!clock)
		return GST_CLOCK_TIME_NONE;
	GstClockTime now = gst_clock_get_time(clock);
	gst_object_unref(clock);
	return now;
}

// Opens the stream the negotiated caps ask for; `result` says why not.
bool open_stream(GstMirvoSrc *self, mirvo_open_result *result)
{
	GST_DEBUG_OBJECT(self, "opening %s %s", self->media_type, self->open_props);
	self->stream = mirvo_open_stream_full(self->media_type, self->open_props, kOpenTimeoutMs,
	                                      self->cancel_fd, result);
	if (!self->stream)
		return false;
	gst_poll_fd_init(&self->poll_fd);
	self->poll_fd.fd = mirvo_get_stream_fd(self->stream);
	gst_poll_add_fd(self->poll, &self->poll_fd);
	gst_poll_fd_ctl_read(self->poll, &self->poll_fd, TRUE);
	self->discont = TRUE;
	// The timestamps of a new session follow a clock of their own.
	self->clock.restart();
	return true;
}

enum class Wait { kFrame, kFailed, kFlushing };

// Waits for the next frame of the open stream: the request goes out unless
// one is outstanding, the socket is watched until the frame begins (or
// unlock() ends the wait), and the rest of the message is read with a
// bounded wait that unlock() ends too.
Wait wait_frame(GstMirvoSrc *self, mirvo_frame **frame)
{
	*frame = mirvo_get_frame_timeout(self->stream, 0);
	while (!*frame) {
		if (mirvo_stream_failed(self->stream))
			return Wait::kFailed;
		int ready = gst_poll_wait(self->poll, GST_CLOCK_TIME_NONE);
		if (ready < 0) {
			if (errno == EBUSY)
				return Wait::kFlushing;
			if (errno == EINTR || errno == EAGAIN)
				continue;
			GST_WARNING_OBJECT(self, "waiting on the stream: %s", g_strerror(errno));
			return Wait::kFailed;
		}
		*frame = mirvo_get_frame_full(self->stream, kFrameRestTimeoutMs, self->cancel_fd);
	}
	return Wait::kFrame;
}

// Waits before the next attempt to reopen; false when unlock() ends the wait.
bool back_off(GstMirvoSrc *self)
{
	int waited = gst_poll_wait(self->poll, self->retry.delay_ms() * GST_MSECOND);
	self->retry.waited();
	return !(waited < 0 && errno == EBUSY);
}

// Posts the error of an open that failed as `result` says.
void post_open_error(GstMirvoSrc *self, const mirvo_open_result &result)
{
	std::string details = mirvo_open_error_text(result.error);
	if (result.error == MIRVO_OPEN_REFUSED)
		details += std::string(" Its answer: \"") + result.reply + "\".";
	if (result.sys_errno)
		details += std::string(" (") + g_strerror(result.sys_errno) + ")";
	if (result.error == MIRVO_OPEN_NO_DAEMON)
		GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
		                  ("Could not open the camera stream %s %s: no streaming daemon.",
		                   self->media_type, self->open_props),
		                  ("%s", details.c_str()));
	else
		GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
		                  ("Could not open the camera stream %s %s.", self->media_type,
		                   self->open_props),
		                  ("%s", details.c_str()));
}

// The warning of a failed open that is tried again after the back-off.
void warn_open_retry(GstMirvoSrc *self, const mirvo_open_result &result)
{
	GST_ELEMENT_WARNING(self, RESOURCE, OPEN_READ,
	                    ("Could not open the camera stream %s %s; trying again in %u ms.",
	                     self->media_type, self->open_props, self->retry.delay_ms()),
	                    ("%s", mirvo_open_error_text(result.error)));
}

// A failed open or frame: an error, or with reconnect a warning and a wait
// before the next attempt. Returns the flow to end create() with, or
// GST_FLOW_OK to try again.
GstFlowReturn handle_failure(GstMirvoSrc *self, bool opening, const mirvo_open_result &result)
{
	GST_OBJECT_LOCK(self);
	gboolean reconnect = self->reconnect;
	GST_OBJECT_UNLOCK(self);
	guint64 frames = self->sequence;
	close_stream(self);
	if (g_atomic_int_get(&self->unlocked))
		return GST_FLOW_FLUSHING;
	if (!reconnect) {
		if (opening)
			post_open_error(self, result);
		else
			GST_ELEMENT_ERROR(self, RESOURCE, READ,
			                  ("Could not receive a frame of the camera stream %s %s.",
			                   self->media_type, self->open_props),
			                  ("After %" G_GUINT64_FORMAT " frames: the streaming daemon hung "
			                   "up, sent a frame the library refused, or stalled within a frame "
			                   "for more than %d ms.",
			                   frames, kFrameRestTimeoutMs));
		return GST_FLOW_ERROR;
	}
	if (opening)
		warn_open_retry(self, result);
	else
		GST_ELEMENT_WARNING(self, RESOURCE, READ,
		                    ("The camera stream %s %s failed; reopening it in %u ms.",
		                     self->media_type, self->open_props, self->retry.delay_ms()),
		                    ("After %" G_GUINT64_FORMAT " frames; reconnect is set", frames));
	return back_off(self) ? GST_FLOW_OK : GST_FLOW_FLUSHING;
}

// A GRAY8 frame of another size than negotiated: the caps follow the frame.
bool follow_frame_size(GstMirvoSrc *self, mirvo_frame *frame)
{
	guint width = mirvo_frame_width(frame), height = mirvo_frame_height(frame);
	if (width == guint(GST_VIDEO_INFO_WIDTH(&self->info)) &&
	    height == guint(GST_VIDEO_INFO_HEIGHT(&self->info)))
		return true;
	GstCaps *current = gst_pad_get_current_caps(GST_BASE_SRC_PAD(self));
	GstCaps *caps = current ? gst_caps_make_writable(current) : nullptr;
	bool followed = false;
	if (caps && width <= G_MAXINT && height <= G_MAXINT) {
		gst_caps_set_simple(caps, "width", G_TYPE_INT, int(width), "height", G_TYPE_INT,
		                    int(height), nullptr);
		GST_INFO_OBJECT(self, "frames are %ux%u: %" GST_PTR_FORMAT, width, height, caps);
		// The caps are pushed with the next buffer: ask downstream first.
		self->following_frames = TRUE;
		followed = gst_pad_peer_query_accept_caps(GST_BASE_SRC_PAD(self), caps) &&
		           gst_base_src_set_caps(GST_BASE_SRC(self), caps) &&
		           guint(GST_VIDEO_INFO_WIDTH(&self->info)) == width &&
		           guint(GST_VIDEO_INFO_HEIGHT(&self->info)) == height;
		self->following_frames = FALSE;
	}
	if (caps)
		gst_caps_unref(caps);
	if (!followed)
		GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
		                  ("The camera gives frames of %ux%u, which downstream does not take.",
		                   width, height),
		                  ("Negotiated %dx%d", GST_VIDEO_INFO_WIDTH(&self->info),
		                   GST_VIDEO_INFO_HEIGHT(&self->info)));
	return followed;
}

// The clock time at which a frame with the daemon's `timestamp` that has
// just come was captured, to stamp it with; `*captured` gets the capture it
// is judged by after a pause.
GstClockTime capture_time(GstMirvoSrc *self, guint64 timestamp, GstClockTime *captured)
{
	bool remapped = false;
	GstClockTime capture = self->clock.capture(timestamp, clock_now(self), &remapped, captured);
	if (remapped)
		GST_DEBUG_OBJECT(self, "daemon timestamp %" G_GUINT64_FORMAT " off the clock: mapped "
		                 "again from its arrival", timestamp);
	return capture;
}

// Stamps `buffer` with the running time of its frame's capture, and keeps
// the daemon's own timestamp beside it.
void stamp(GstMirvoSrc *self, GstBuffer *buffer, GstClockTime capture, guint64 daemon_timestamp)
{
	GstClockTime pts = GST_CLOCK_TIME_NONE;
	if (GST_CLOCK_TIME_IS_VALID(capture)) {
		GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
		pts = capture > base ? capture - base : 0;
	}
	GST_BUFFER_PTS(buffer) = pts;
	GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
	GST_BUFFER_DURATION(buffer) = self->frame_duration;
	GST_BUFFER_OFFSET(buffer) = self->sequence;
	GST_BUFFER_OFFSET_END(buffer) = self->sequence + 1;
	// In nanoseconds, as a GstClockTime; none for a timestamp beyond them.
	if (daemon_timestamp < GST_CLOCK_TIME_NONE / GST_USECOND) {
		GstCaps *reference = gst_static_caps_get(&daemon_timestamp_caps);
		gst_buffer_add_reference_timestamp_meta(buffer, reference,
		                                        daemon_timestamp * GST_USECOND,
		                                        GST_CLOCK_TIME_NONE);
		gst_caps_unref(reference);
	}
	if (self->discont) {
		GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
		self->discont = FALSE;
	}
}

// Asks for the next frame at once, so that the daemon makes it while this
// one goes downstream. One that has come whole already is kept for the next
// call; a failure shows there.
void ask_next(GstMirvoSrc *self)
{
	if (self->held || !self->stream || mirvo_stream_failed(self->stream))
		return;
	self->held = mirvo_get_frame_timeout(self->stream, 0);
	if (self->held)
		self->held_capture =
			capture_time(self, mirvo_frame_timestamp(self->held), &self->held_captured);
}

// The first buffers pushed after a resume: one made before it that waited
// through the pause in GstBaseSrc may be dropped, and the first passed on is
// a discontinuity.
GstPadProbeReturn check_resumed_buffer(GstPad *, GstPadProbeInfo *info, gpointer data)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(data);
	switch (self->resume.check_pushed(self->frame_duration)) {
	case mirvo::gst::Resume::Pushed::kPass:
		break;
	case mirvo::gst::Resume::Pushed::kDrop:
		GST_DEBUG_OBJECT(self, "dropping a buffer captured before the pause");
		return GST_PAD_PROBE_DROP;
	case mirvo::gst::Resume::Pushed::kDiscont: {
		GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
		GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
		GST_PAD_PROBE_INFO_DATA(info) = buffer;
		break;
	}
	}
	return GST_PAD_PROBE_OK;
}

GstCaps *mirvo_src_fixate(GstBaseSrc *src, GstCaps *caps);

// The caps offered now (a reference), or NULL before the change to READY.
GstCaps *offered_caps(GstMirvoSrc *self)
{
	GST_OBJECT_LOCK(self);
	GstCaps *caps = self->offer ? gst_caps_ref(self->offer->offered) : nullptr;
	GST_OBJECT_UNLOCK(self);
	return caps;
}

// Works out the caps to offer for the settings as they are now, from the
// platform's stream list `list` (NULL: read it), and keeps them. False, with
// `failure` filled, when they cannot be.
bool refresh_offer(GstMirvoSrc *self, const mirvo::gst::StreamList *list, Failure *failure)
{
	GST_OBJECT_LOCK(self);
	gchar *choice = g_strdup(self->stream_choice);
	gchar *properties = g_strdup(self->properties);
	guint serial = self->settings_serial;
	GST_OBJECT_UNLOCK(self);
	g_mutex_lock(&self->platform_lock);
	mirvo_platform *platform = self->platform;
	mirvo::gst::StreamList read;
	if (!list && read.read(platform))
		list = &read;
	std::unique_ptr<Offer> made = mirvo::gst::offer_caps(
		choice, properties, list,
		[platform](uint32_t channel) { return mirvo::gst::read_channel(platform, channel); },
		failure);
	g_mutex_unlock(&self->platform_lock);
	g_free(choice);
	g_free(properties);
	if (!made)
		return false;
	GST_DEBUG_OBJECT(self, "offering %" GST_PTR_FORMAT, made->offered);
	Offer *offer = made.release();
	GST_OBJECT_LOCK(self);
	std::swap(offer, self->offer);
	self->offer_serial = serial;
	GST_OBJECT_UNLOCK(self);
	delete offer;
	return true;
}

// Whether the caps offered were worked out for other settings than now's,
// or before a stop.
bool offer_stale(GstMirvoSrc *self)
{
	GST_OBJECT_LOCK(self);
	bool stale = !self->offer || self->offer_serial != self->settings_serial;
	GST_OBJECT_UNLOCK(self);
	return stale;
}

// Opens, as the camera is taken in this state change, the stream that
// negotiation will settle on, from the caps downstream takes as
// GstBaseSrc negotiates them. False, with an error posted, when the open
// fails (with reconnect, a warning, and create() tries again); true also
// when the caps fit no stream, which negotiation then reports.
bool open_expected_stream(GstMirvoSrc *self)
{
	GstCaps *offered = offered_caps(self);
	if (!offered)
		return true;
	GstCaps *caps = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(self), offered);
	if (caps && gst_caps_is_any(caps))
		gst_caps_replace(&caps, offered);
	gst_caps_unref(offered);
	if (!caps || gst_caps_is_empty(caps)) {
		if (caps)
			gst_caps_unref(caps);
		return true;
	}
	caps = mirvo_src_fixate(GST_BASE_SRC(self), caps);
	std::string media_type, props;
	bool known = gst_caps_is_fixed(caps) &&
	             stream_of(self, gst_caps_get_structure(caps, 0), &media_type, &props);
	gst_caps_unref(caps);
	if (!known)
		return true;
	replace_string(&self->media_type, media_type.c_str());
	replace_string(&self->open_props, props.c_str());
	mirvo_open_result result{};
	if (open_stream(self, &result))
		return true;
	GST_OBJECT_LOCK(self);
	gboolean reconnect = self->reconnect;
	GST_OBJECT_UNLOCK(self);
	// An application started before the daemon (at boot) waits for it as
	// for a daemon that went away; properties the library refuses are
	// refused again.
	if (!reconnect || result.error == MIRVO_OPEN_BAD_ARGUMENT) {
		post_open_error(self, result);
		return false;
	}
	warn_open_retry(self, result);
	self->retry.defer();
	return true;
}

// Takes the camera: works out the caps to offer again if the settings
// changed since (or it was stopped), and opens the stream. Posts an error
// and returns false when either fails.
bool take_camera(GstMirvoSrc *self)
{
	self->retry.reset();
	Failure failure;
	if (offer_stale(self) && !refresh_offer(self, nullptr, &failure)) {
		post_failure(self, failure);
		return false;
	}
	eventfd_t count;
	while (eventfd_read(self->cancel_fd, &count) == 0) {
	}
	g_atomic_int_set(&self->unlocked, 0);
	return open_expected_stream(self);
}

// Lets go of the stream and of what was negotiated; the caps offered are
// worked out again before they are next used.
void release_camera(GstMirvoSrc *self)
{
	close_stream(self);
	GST_OBJECT_LOCK(self);
	++self->settings_serial;
	GST_OBJECT_UNLOCK(self);
	g_clear_pointer(&self->media_type, g_free);
	g_clear_pointer(&self->open_props, g_free);
}

// Whether this is a camera: its platform's stream cache answers (with a
// list, empty or not). If so, the caps to offer are worked out from that
// list; posts an error when either fails.
bool find_platform(GstMirvoSrc *self)
{
	mirvo::gst::StreamList list;
	g_mutex_lock(&self->platform_lock);
	if (!self->platform)
		self->platform = mirvo_platform_new(kPlatformTimeoutMs);
	bool listed = list.read(self->platform);
	g_mutex_unlock(&self->platform_lock);
	if (!listed) {
		GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
		                  ("No camera platform here: its stream cache does not answer."),
		                  ("The stream cache service on the system bus gave no list; the library "
		                   "logged why."));
		return false;
	}
	Failure failure;
	if (!refresh_offer(self, &list, &failure)) {
		post_failure(self, failure);
		return false;
	}
	return true;
}

void forget_platform(GstMirvoSrc *self)
{
	GST_OBJECT_LOCK(self);
	Offer *offer = self->offer;
	self->offer = nullptr;
	GST_OBJECT_UNLOCK(self);
	delete offer;
	g_mutex_lock(&self->platform_lock);
	g_clear_pointer(&self->platform, mirvo_platform_free);
	g_mutex_unlock(&self->platform_lock);
}

GstStateChangeReturn mirvo_src_change_state(GstElement *element, GstStateChange transition)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(element);
	switch (transition) {
	case GST_STATE_CHANGE_NULL_TO_READY:
		if (!find_platform(self)) {
			forget_platform(self);
			return GST_STATE_CHANGE_FAILURE;
		}
		break;
	case GST_STATE_CHANGE_READY_TO_PAUSED:
		// Here rather than in start(), whose failure GstBaseSrc reports
		// once more with an error of its own.
		if (!take_camera(self)) {
			release_camera(self);
			return GST_STATE_CHANGE_FAILURE;
		}
		self->resume.reset();
		break;
	case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
		self->resume.play(clock_now(self));
		break;
	default:
		break;
	}
	GstStateChangeReturn result =
		GST_ELEMENT_CLASS(gst_mirvo_src_parent_class)->change_state(element, transition);
	if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && result == GST_STATE_CHANGE_FAILURE)
		release_camera(self);
	if (transition == GST_STATE_CHANGE_READY_TO_NULL)
		forget_platform(self);
	return result;
}

// ---------------------------------------------------------------------------
// GstBaseSrc and GstPushSrc

gboolean mirvo_src_start(GstBaseSrc *src)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	self->sequence = 0;
	g_atomic_int_set(&self->unlocked, 0);
	self->resume.start();
	gst_poll_set_flushing(self->poll, FALSE);
	return TRUE;
}

gboolean mirvo_src_stop(GstBaseSrc *src)
{
	release_camera(GST_MIRVO_SRC(src));
	return TRUE;
}

// In READY the caps are those that PAUSED would negotiate: worked out again
// here when the settings have changed since (or streaming stopped), and
// none when they cannot be (the change to PAUSED then fails, saying why).
// Before READY: the template.
GstCaps *mirvo_src_get_caps(GstBaseSrc *src, GstCaps *filter)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	GST_OBJECT_LOCK(self);
	bool ready = GST_STATE(self) == GST_STATE_READY && self->offer;
	GST_OBJECT_UNLOCK(self);
	GstCaps *caps = nullptr;
	Failure failure;
	if (ready && offer_stale(self) && !refresh_offer(self, nullptr, &failure)) {
		GST_WARNING_OBJECT(self, "no caps: %s %s", failure.text.c_str(), failure.debug.c_str());
		caps = gst_caps_new_empty();
	}
	if (!caps)
		caps = offered_caps(self);
	if (!caps)
		caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
	if (filter) {
		GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
		gst_caps_unref(caps);
		caps = both;
	}
	return caps;
}

// Open fields go to the values of the platform's first stream of the kind
// downstream prefers (the first structure's), else to the defaults: taken
// from the first structure of that kind that has that size, else from the
// first structure.
GstCaps *mirvo_src_fixate(GstBaseSrc *src, GstCaps *caps)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	caps = gst_caps_make_writable(caps);
	const gchar *kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
	int width = kDefaultWidth, height = kDefaultHeight, num = kDefaultFps, den = 1;
	GST_OBJECT_LOCK(self);
	GstCaps *preferred = self->offer ? self->offer->preferred : nullptr;
	for (guint i = 0; preferred && i < gst_caps_get_size(preferred); ++i) {
		const GstStructure *p = gst_caps_get_structure(preferred, i);
		if (!gst_structure_has_name(p, kind))
			continue;
		gst_structure_get_int(p, "width", &width);
		gst_structure_get_int(p, "height", &height);
		gst_structure_get_fraction(p, "framerate", &num, &den);
		break;
	}
	GST_OBJECT_UNLOCK(self);

	GstStructure *size = gst_structure_new(kind, "width", G_TYPE_INT, width, "height",
	                                       G_TYPE_INT, height, nullptr);
	guint chosen = 0;
	for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
		if (gst_structure_can_intersect(gst_caps_get_structure(caps, i), size)) {
			chosen = i;
			break;
		}
	}
	gst_structure_free(size);
	GstCaps *one = gst_caps_copy_nth(caps, chosen);
	gst_caps_unref(caps);
	caps = one;
	GstStructure *s = gst_caps_get_structure(caps, 0);
	gst_structure_fixate_field_nearest_int(s, "width", width);
	gst_structure_fixate_field_nearest_int(s, "height", height);
	gst_structure_fixate_field_nearest_fraction(s, "framerate", num, den);
	return GST_BASE_SRC_CLASS(gst_mirvo_src_parent_class)->fixate(src, caps);
}

} // namespace

// The stream that fixed caps `s` open: caps of one of the platform's streams
// open that stream with its own items; other caps open what they ask for.
static bool stream_of(GstMirvoSrc *self, const GstStructure *s, std::string *media_type,
                      std::string *props)
{
	GST_OBJECT_LOCK(self);
	bool known = false;
	if (self->offer)
		known = mirvo::gst::stream_for_caps(s, self->offer->props_for(s).c_str(), media_type,
		                                    props);
	GST_OBJECT_UNLOCK(self);
	return known;
}

namespace {

// The items of the `properties` setting that give no size or rate the caps
// take leave the choice to negotiation, as an open field does: says so once
// a negotiation, with what the stream `props` opens at instead, so that a
// mistyped item does not go unnoticed.
void warn_unreadable_geometry(GstMirvoSrc *self, const std::string &props)
{
	GST_OBJECT_LOCK(self);
	gchar *properties = g_strdup(self->properties);
	GST_OBJECT_UNLOCK(self);
	std::vector<mirvo::gst::Item> taken = mirvo::gst::split_items(props.c_str());
	for (const mirvo::gst::Item &item : mirvo::gst::unreadable_geometry(properties)) {
		std::string instead;
		mirvo::gst::find_item(taken, item.key.c_str(), &instead);
		bool size = item.key == mirvo::daemon::kResolutionKey;
		GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
		                    ("The item \"%s\" of the properties is no %s; the stream opens at "
		                     "%s%s instead.",
		                     item.text.c_str(), size ? "size (WIDTHxHEIGHT)" : "frame rate",
		                     instead.c_str(), size ? "" : " frames a second"),
		                    ("resolution takes WIDTHxHEIGHT and fps whole frames a second, each "
		                     "from 1 to %d; the negotiated caps decide instead.",
		                     G_MAXINT));
	}
	g_free(properties);
}

gboolean mirvo_src_set_caps(GstBaseSrc *src, GstCaps *caps)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	const GstStructure *s = gst_caps_get_structure(caps, 0);
	std::string media_type, props;
	if (!stream_of(self, s, &media_type, &props)) {
		GST_WARNING_OBJECT(self, "caps of no stream: %" GST_PTR_FORMAT, caps);
		return FALSE;
	}
	gboolean gray8 = gst_structure_has_name(s, "video/x-raw");
	GstVideoInfo info;
	gst_video_info_init(&info);
	if (gray8 && !gst_video_info_from_caps(&info, caps))
		return FALSE;

	if (!self->following_frames)
		warn_unreadable_geometry(self, props);
	if (!self->following_frames && (g_strcmp0(self->media_type, media_type.c_str()) != 0 ||
	                                g_strcmp0(self->open_props, props.c_str()) != 0)) {
		close_stream(self);
		replace_string(&self->media_type, media_type.c_str());
		replace_string(&self->open_props, props.c_str());
	}
	self->gray8 = gray8;
	self->info = info;
	int num = 0, den = 1;
	gst_structure_get_fraction(s, "framerate", &num, &den);
	self->frame_duration = num > 0 ? gst_util_uint64_scale_int(GST_SECOND, den, num)
	                               : GST_CLOCK_TIME_NONE;
	GST_INFO_OBJECT(self, "negotiated %" GST_PTR_FORMAT ": %s %s", caps, self->media_type,
	                self->open_props);
	return TRUE;
}

gboolean mirvo_src_decide_allocation(GstBaseSrc *src, GstQuery *query)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	self->downstream_video_meta =
		gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
	return GST_BASE_SRC_CLASS(gst_mirvo_src_parent_class)->decide_allocation(src, query);
}

gboolean mirvo_src_query(GstBaseSrc *src, GstQuery *query)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
		// A frame is stamped with its capture and comes within about a frame
		// interval of it. The daemon keeps the frame asked for until it is
		// taken, so downstream may take as long as it likes: no maximum.
		GstClockTime latency = self->frame_duration;
		if (!GST_CLOCK_TIME_IS_VALID(latency))
			return FALSE;
		gst_query_set_latency(query, TRUE, latency, GST_CLOCK_TIME_NONE);
		return TRUE;
	}
	return GST_BASE_SRC_CLASS(gst_mirvo_src_parent_class)->query(src, query);
}

gboolean mirvo_src_unlock(GstBaseSrc *src)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	g_atomic_int_set(&self->unlocked, 1);
	gst_poll_set_flushing(self->poll, TRUE);
	if (eventfd_write(self->cancel_fd, 1) != 0)
		GST_WARNING_OBJECT(self, "cannot end the library's wait: %s", g_strerror(errno));
	return TRUE;
}

gboolean mirvo_src_unlock_stop(GstBaseSrc *src)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	eventfd_t count;
	while (eventfd_read(self->cancel_fd, &count) == 0) {
	}
	gst_poll_set_flushing(self->poll, FALSE);
	g_atomic_int_set(&self->unlocked, 0);
	return TRUE;
}

GstFlowReturn mirvo_src_create(GstPushSrc *src, GstBuffer **out)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(src);
	if (!self->media_type)
		return GST_FLOW_NOT_NEGOTIATED;
	self->resume.take();

	// The open in the change to PAUSED failed, and reconnect is set.
	if (self->retry.take_pending()) {
		if (!back_off(self))
			return GST_FLOW_FLUSHING;
	}

	mirvo_frame *frame = nullptr;
	GstClockTime capture = GST_CLOCK_TIME_NONE, captured = GST_CLOCK_TIME_NONE;
	while (!frame) {
		if (self->held) {
			frame = self->held;
			capture = self->held_capture;
			captured = self->held_captured;
			self->held = nullptr;
		} else {
			mirvo_open_result result{};
			if (!self->stream && !open_stream(self, &result)) {
				GstFlowReturn flow = handle_failure(self, true, result);
				if (flow != GST_FLOW_OK)
					return flow;
				continue;
			}
			switch (wait_frame(self, &frame)) {
			case Wait::kFrame:
				capture = capture_time(self, mirvo_frame_timestamp(frame), &captured);
				break;
			case Wait::kFlushing:
				// The frame asked for stays asked for: the next call takes it.
				return GST_FLOW_FLUSHING;
			case Wait::kFailed: {
				GstFlowReturn flow = handle_failure(self, false, result);
				if (flow != GST_FLOW_OK)
					return flow;
				continue;
			}
			}
		}
		// Judged by when the frame shows the camera, which for one that
		// waited through the pause lies further back than its stamp.
		if (self->resume.stale(captured, self->frame_duration, &self->clock)) {
			GST_DEBUG_OBJECT(self, "dropping a frame captured before streaming went on");
			g_clear_pointer(&frame, mirvo_frame_free);
			self->discont = TRUE;
		}
	}
	self->retry.succeeded();
	ask_next(self);

	guint64 daemon_timestamp = mirvo_frame_timestamp(frame);
	GstBuffer *buffer;
	if (self->gray8) {
		if (!follow_frame_size(self, frame)) {
			mirvo_frame_free(frame);
			return GST_FLOW_NOT_NEGOTIATED;
		}
		buffer = mirvo::gst::gray8_buffer(frame, self->info, self->downstream_video_meta);
		if (!buffer) {
			GST_ELEMENT_ERROR(self, STREAM, DECODE,
			                  ("The camera gave a GRAY8 frame without whole rows."), (nullptr));
			return GST_FLOW_ERROR;
		}
	} else {
		buffer = mirvo::gst::frame_buffer(frame);
	}
	stamp(self, buffer, capture, daemon_timestamp);
	self->resume.made(captured);
	++self->sequence;
	*out = buffer;
	return GST_FLOW_OK;
}

// ---------------------------------------------------------------------------
// GObject

void mirvo_src_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(object);
	GST_OBJECT_LOCK(self);
	switch (id) {
	case PROP_PROPERTIES:
		replace_string(&self->properties, g_value_get_string(value));
		++self->settings_serial;
		break;
	case PROP_STREAM:
		replace_string(&self->stream_choice, g_value_get_string(value));
		++self->settings_serial;
		break;
	case PROP_RECONNECT:
		self->reconnect = g_value_get_boolean(value);
		break;
	default:
		G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
		break;
	}
	GST_OBJECT_UNLOCK(self);
}

void mirvo_src_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(object);
	GST_OBJECT_LOCK(self);
	switch (id) {
	case PROP_PROPERTIES:
		g_value_set_string(value, self->properties);
		break;
	case PROP_STREAM:
		g_value_set_string(value, self->stream_choice);
		break;
	case PROP_RECONNECT:
		g_value_set_boolean(value, self->reconnect);
		break;
	default:
		G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
		break;
	}
	GST_OBJECT_UNLOCK(self);
}

void mirvo_src_finalize(GObject *object)
{
	GstMirvoSrc *self = GST_MIRVO_SRC(object);
	close_stream(self);
	gst_poll_free(self->poll);
	if (self->cancel_fd >= 0)
		close(self->cancel_fd);
	g_free(self->properties);
	g_free(self->stream_choice);
	g_free(self->media_type);
	g_free(self->open_props);
	delete self->offer;
	mirvo_platform_free(self->platform);
	g_mutex_clear(&self->platform_lock);
	G_OBJECT_CLASS(gst_mirvo_src_parent_class)->finalize(object);
}

} // namespace

static void gst_mirvo_src_class_init(GstMirvoSrcClass *klass)
{
	GObjectClass *object_class = G_OBJECT_CLASS(klass);
	GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
	GstBaseSrcClass *base_class = GST_BASE_SRC_CLASS(klass);
	GstPushSrcClass *push_class = GST_PUSH_SRC_CLASS(klass);

	GST_DEBUG_CATEGORY_INIT(mirvo_src_debug, "mirvosrc", 0, "camera streams through libmirvo");

	object_class->set_property = mirvo_src_set_property;
	object_class->get_property = mirvo_src_get_property;
	object_class->finalize = mirvo_src_finalize;
	element_class->change_state = mirvo_src_change_state;

	const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
	                               GST_PARAM_MUTABLE_READY);
	g_object_class_install_property(
		object_class, PROP_PROPERTIES,
		g_param_spec_string("properties", "Properties",
		                    "The application's own items for the stream's properties "
		                    "(key=value joined by &), set over those of the platform's stream; "
		                    "resolution=WxH and fps=N among them narrow the caps",
		                    nullptr, flags));
	g_object_class_install_property(
		object_class, PROP_STREAM,
		g_param_spec_string("stream", "Stream",
		                    "Entry of the platform's stream list to open: its position, counted "
		                    "from 0, or its property string; the caps are then that stream's. "
		                    "Unset: any stream the caps ask for, preferring the list's",
		                    nullptr, flags));
	g_object_class_install_property(
		object_class, PROP_RECONNECT,
		g_param_spec_boolean("reconnect", "Reconnect",
		                     "Reopen the stream after a failed open (the first one included: "
		                     "the pipeline starts before the daemon) or frame, with a warning "
		                     "each time, waiting 0.1 s at first and twice as long each further "
		                     "time up to 5 s, instead of stopping with an error",
		                     FALSE, flags));

	// The template offers what the element can give at all, from the same
	// structures as the caps of each stream, so that the two cannot drift apart.
	GstCaps *caps = mirvo::gst::template_caps();
	gst_element_class_add_pad_template(
		element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
	gst_caps_unref(caps);
	gst_element_class_set_static_metadata(element_class, "Camera stream source",
	                                      "Source/Video",
	                                      "Frames of the camera's streaming daemon: JPEG, "
	                                      "H.264 or GRAY8",
	                                      MIRVO_GST_AUTHOR);

	base_class->start = mirvo_src_start;
	base_class->stop = mirvo_src_stop;
	base_class->get_caps = mirvo_src_get_caps;
	base_class->fixate = mirvo_src_fixate;
	base_class->set_caps = mirvo_src_set_caps;
	base_class->decide_allocation = mirvo_src_decide_allocation;
	base_class->query = mirvo_src_query;
	base_class->unlock = mirvo_src_unlock;
	base_class->unlock_stop = mirvo_src_unlock_stop;
	push_class->create = mirvo_src_create;
}

static void gst_mirvo_src_init(GstMirvoSrc *self)
{
	g_mutex_init(&self->platform_lock);
	self->poll = gst_poll_new(TRUE);
	self->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	gst_poll_fd_init(&self->poll_fd);
	gst_video_info_init(&self->info);
	self->frame_duration = GST_CLOCK_TIME_NONE;
	self->held_capture = GST_CLOCK_TIME_NONE;
	self->held_captured = GST_CLOCK_TIME_NONE;
	// GObject zeroes the instance and runs no C++ constructors.
	new (&self->clock) mirvo::gst::CaptureClock();
	new (&self->resume) mirvo::gst::Resume();
	new (&self->retry) mirvo::gst::Reconnect();
	gst_pad_add_probe(GST_BASE_SRC_PAD(self), GST_PAD_PROBE_TYPE_BUFFER, check_resumed_buffer,
	                  self, nullptr);
	gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
	gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
