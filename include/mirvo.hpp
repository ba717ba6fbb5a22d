// SPDX-License-Identifier: MIT
/**
 * @file
 * C++ interface to libmirvo: move-only owners over the C handles of mirvo.h.
 *
 * Header-only and exception-free: an object that holds nothing tests false,
 * and every failure is reported exactly as by the C function it wraps (the
 * reason goes to the system log). The C handles stay reachable through get()
 * and release() for code that mixes both interfaces. Needs C++17.
 *
 * The classes follow mirvo.h's order by object (a frame first, as a stream
 * hands frames out): Frame, Stream, StreamList, NativeSession, Platform.
 * Each call waits as the C function it wraps says under "Waits:".
 */
#ifndef MIRVO_HPP
#define MIRVO_HPP

// The layer uses C++17 (std::exchange among it); older standards get this one
// message instead of errors from deep inside.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "mirvo.hpp needs C++17 or later (for example -std=c++17); C and older C++ can use mirvo.h"
#else

#include <mirvo.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

/** The C++ interface. */
namespace mirvo {

/** Building blocks of the classes below. */
namespace detail {

/** Owns one C handle of type @p T and releases it with @p Free. */
template <typename T, void (*Free)(T *)>
class Owner {
public:
	/** Holds nothing. */
	Owner() noexcept = default;
	/** Takes over @p handle (NULL: holds nothing). */
	explicit Owner(T *handle) noexcept : handle_(handle) {}
	/** Takes over what @p other holds; @p other then holds nothing. */
	Owner(Owner &&other) noexcept : handle_(other.release()) {}
	/** Releases what this holds and takes over what @p other holds. */
	Owner &operator=(Owner &&other) noexcept
	{
		reset(other.release());
		return *this;
	}
	Owner(const Owner &) = delete;
	Owner &operator=(const Owner &) = delete;
	/** Releases the handle, if any. */
	~Owner() { reset(); }

	/** True while a handle is held. */
	explicit operator bool() const noexcept { return handle_ != nullptr; }
	/** The C handle, still owned by this object; NULL when empty. */
	T *get() const noexcept { return handle_; }
	/** Gives up the C handle without releasing it: the caller owns it now. */
	T *release() noexcept { return std::exchange(handle_, nullptr); }
	/** Releases the handle held and takes over @p handle. */
	void reset(T *handle = nullptr) noexcept
	{
		if (T *old = std::exchange(handle_, handle))
			Free(old);
	}

private:
	T *handle_ = nullptr;
};

} // namespace detail

/** One frame (mirvo_frame), independent of the stream it came from. */
class Frame : public detail::Owner<mirvo_frame, mirvo_frame_free> {
public:
	using Owner::Owner;

	/** The payload, owned by the frame (mirvo_frame_data()). */
	const std::uint8_t *data() const noexcept
	{
		return static_cast<const std::uint8_t *>(mirvo_frame_data(get()));
	}
	/** Bytes of payload memory (mirvo_frame_size()). */
	std::size_t size() const noexcept { return mirvo_frame_size(get()); }
	/** Width in pixels (mirvo_frame_width()). */
	std::uint32_t width() const noexcept { return mirvo_frame_width(get()); }
	/** Height in rows (mirvo_frame_height()). */
	std::uint32_t height() const noexcept { return mirvo_frame_height(get()); }
	/** Bytes from one row to the next for aligned frames, 0 for plain ones (mirvo_frame_stride()). */
	std::uint32_t stride() const noexcept { return mirvo_frame_stride(get()); }
	/** The daemon's timestamp, unchanged (mirvo_frame_timestamp()). */
	std::uint64_t timestamp() const noexcept { return mirvo_frame_timestamp(get()); }
};

namespace detail {

/** Milliseconds as the C interface takes them: negative means no limit, and
 * longer waits than an int holds are cut to the longest one. */
inline int timeout_ms(std::chrono::milliseconds timeout) noexcept
{
	if (timeout.count() < 0)
		return -1;
	return timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
}

} // namespace detail

/** What a wait for a frame gave (Stream::next_frame() with a time-out). */
enum class FrameStatus {
	kFrame,     /**< a frame arrived */
	kTimedOut,  /**< none yet; the stream is usable and the frame is still asked for */
	kFailed,    /**< the stream has failed and must be opened again */
};

/** A frame or the reason there is none. */
struct FrameResult {
	FrameStatus status = FrameStatus::kFailed; /**< what the wait gave */
	Frame frame;  /**< holds the frame for kFrame, nothing otherwise */

	/** True when a frame arrived. */
	explicit operator bool() const noexcept { return status == FrameStatus::kFrame; }
};

/** A session with the streaming daemon (mirvo_stream). */
class Stream : public detail::Owner<mirvo_stream, mirvo_close_stream> {
public:
	using Owner::Owner;

	/** Opens a stream as mirvo_open_stream() does; an empty Stream when it cannot be opened. */
	static Stream open(const char *media_type, const char *media_props) noexcept
	{
		return Stream(mirvo_open_stream(media_type, media_props));
	}

	/** As open(), giving up after `timeout` when the daemon does not answer
	 *  (a negative time-out: no limit; mirvo_open_stream_timeout()). */
	static Stream open(const char *media_type, const char *media_props,
	                   std::chrono::milliseconds timeout) noexcept
	{
		return Stream(
		    mirvo_open_stream_timeout(media_type, media_props, detail::timeout_ms(timeout)));
	}

	/** As open() with a time-out, and also giving up when `cancel_fd` (-1:
	 *  none) turns readable; `result`, when given, is told what the open
	 *  found (mirvo_open_stream_full()). @since 0.2 */
	static Stream open(const char *media_type, const char *media_props,
	                   std::chrono::milliseconds timeout, int cancel_fd,
	                   mirvo_open_result *result = nullptr) noexcept
	{
		return Stream(mirvo_open_stream_full(media_type, media_props,
		                                     detail::timeout_ms(timeout), cancel_fd, result));
	}

	/** The next frame (mirvo_get_frame()); an empty Frame on failure. Waits
	 *  without limit. */
	Frame next_frame() noexcept { return Frame(mirvo_get_frame(get())); }

	/** The next frame, waiting at most `timeout` (0: not at all; negative:
	 *  no limit; mirvo_get_frame_timeout()). After kTimedOut the frame stays
	 *  asked for: the next call returns it, and fd() turns readable when it
	 *  begins to arrive. */
	FrameResult next_frame(std::chrono::milliseconds timeout) noexcept
	{
		return result_of(mirvo_get_frame_timeout(get(), detail::timeout_ms(timeout)));
	}

	/** As next_frame() with a time-out, and also ending the wait when
	 *  `cancel_fd` (-1: none) turns readable: kTimedOut when that came
	 *  before the frame's message began, kFailed inside it, and kFailed for
	 *  a `cancel_fd` that is neither -1 nor an open descriptor
	 *  (mirvo_get_frame_full()). @since 0.2 */
	FrameResult next_frame(std::chrono::milliseconds timeout, int cancel_fd) noexcept
	{
		return result_of(mirvo_get_frame_full(get(), detail::timeout_ms(timeout), cancel_fd));
	}

	/** True when the stream must be opened again (and for an empty Stream;
	 *  mirvo_stream_failed()). */
	bool failed() const noexcept { return mirvo_stream_failed(get()) != 0; }
	/** The daemon socket, still owned by the stream, to watch for
	 *  readability; -1 when empty. */
	int fd() const noexcept { return mirvo_get_stream_fd(get()); }

private:
	FrameResult result_of(mirvo_frame *frame) const noexcept
	{
		FrameResult result;
		result.frame = Frame(frame);
		if (result.frame)
			result.status = FrameStatus::kFrame;
		else
			result.status = failed() ? FrameStatus::kFailed : FrameStatus::kTimedOut;
		return result;
	}
};

/**
 * The streams the platform offers, as (media type, properties) entries
 * (mirvo_stream_info_get()). Iterable; the text stays valid as long as the list.
 */
class StreamList : public detail::Owner<mirvo_stream_info *, mirvo_stream_info_free> {
public:
	using Owner::Owner;

	/** Asks the platform; an empty list when the query fails or the platform offers none.
	 *  Waits as mirvo_stream_info_get(): up to 25 s for the service. */
	static StreamList query() noexcept { return StreamList(mirvo_stream_info_get()); }

	/** One entry of the list, valid as long as the list. */
	class Entry {
	public:
		/** The entry for @p info, a record of the list. */
		explicit Entry(const mirvo_stream_info *info) noexcept : info_(info) {}
		/** The media type, text owned by the list. */
		const char *media_type() const noexcept { return mirvo_stream_info_type(info_); }
		/** The properties, text owned by the list; nullptr when the entry has none at all. */
		const char *properties() const noexcept { return mirvo_stream_info_props(info_); }
		/** Opens this entry's stream (no properties: ""). */
		Stream open() const noexcept
		{
			const char *props = properties();
			return Stream::open(media_type(), props ? props : "");
		}

	private:
		const mirvo_stream_info *info_;
	};

	/** Walks the entries in the service's order. */
	class iterator {
	public:
		/** At the record @p at of a list. */
		explicit iterator(mirvo_stream_info *const *at) noexcept : at_(at) {}
		/** The entry here. */
		Entry operator*() const noexcept { return Entry(*at_); }
		/** On to the next entry. */
		iterator &operator++() noexcept
		{
			++at_;
			return *this;
		}
		/** True when @p other is at another entry. */
		bool operator!=(const iterator &other) const noexcept { return at_ != other.at_; }
		/** True when @p other is at the same entry. */
		bool operator==(const iterator &other) const noexcept { return at_ == other.at_; }

	private:
		mirvo_stream_info *const *at_;
	};

	/** At the first entry. */
	iterator begin() const noexcept { return iterator(get()); }
	/** Past the last entry. */
	iterator end() const noexcept
	{
		mirvo_stream_info *const *at = get();
		while (at && *at)
			++at;
		return iterator(at);
	}
	/** The number of entries; 0 for an empty list. */
	std::size_t size() const noexcept
	{
		std::size_t count = 0;
		for (mirvo_stream_info *const *at = get(); at && *at; ++at)
			++count;
		return count;
	}
};

/** A double-buffered session on the camera driver's device node (mirvo_native). */
class NativeSession {
public:
	/** Holds no session. */
	NativeSession() noexcept = default;
	/** Takes over @p native (NULL: holds none). */
	explicit NativeSession(mirvo_native *native) noexcept : native_(native) {}
	/** Takes over the session of @p other, which then holds none. */
	NativeSession(NativeSession &&other) noexcept : native_(other.release()) {}
	/** Closes the session held and takes over the one of @p other. */
	NativeSession &operator=(NativeSession &&other) noexcept
	{
		close();
		native_ = other.release();
		return *this;
	}
	NativeSession(const NativeSession &) = delete;
	NativeSession &operator=(const NativeSession &) = delete;
	/** Closes the session, if any. */
	~NativeSession() { close(); }

	/** Opens as mirvo_open_native_channel() does; an empty session when the channel cannot be opened.
	 *  Waits as it does: up to 50 s over D-Bus for the channel's framerate. */
	static NativeSession open(std::uint32_t channel, std::uint32_t width,
	                          std::uint32_t height) noexcept
	{
		return NativeSession(mirvo_open_native_channel(channel, width, height));
	}

	/** True while a session is held. */
	explicit operator bool() const noexcept { return native_ != nullptr; }
	/** The C handle, still owned by this object; NULL when empty. */
	mirvo_native *get() const noexcept { return native_; }
	/** Gives up the C handle without closing it: the caller owns it now. */
	mirvo_native *release() noexcept { return std::exchange(native_, nullptr); }

	/** Starts the session (mirvo_start_native()): 0, or the negated errno of the driver's refusal. */
	int start() noexcept { return mirvo_start_native(native_); }
	/**
	 * The next image (mirvo_get_image_native()), owned by the session and
	 * valid until the next successful call; nullptr when the driver did not
	 * finish within 1 s.
	 */
	const void *next_image() noexcept { return mirvo_get_image_native(native_); }
	/** Ends the session (mirvo_close_native()): 0, or the negated errno of closing the device. */
	int close() noexcept { return mirvo_close_native(release()); }

private:
	mirvo_native *native_ = nullptr;
};

/**
 * An application's handle on the platform's services (mirvo_platform): the
 * stream list, the framerate and native opens on one kept connection, each
 * call bounded by the handle's time-out. Move-only; tests false when empty
 * (when it could not be made, for want of memory). @since 0.3
 */
class Platform : public detail::Owner<mirvo_platform, mirvo_platform_free> {
public:
	using Owner::Owner;

	/** A handle whose calls wait at most @p timeout each (negative: without limit). */
	explicit Platform(std::chrono::milliseconds timeout) noexcept
		: Owner(mirvo_platform_new(detail::timeout_ms(timeout)))
	{
	}

	/** The streams offered (mirvo_platform_get_stream_info()); empty on failure or a time-out. */
	StreamList streams() const noexcept { return StreamList(mirvo_platform_get_stream_info(get())); }
	/** The channel's maximum framerate (mirvo_platform_get_max_framerate()); 0 when it cannot be read in time. */
	std::int32_t max_framerate(std::uint32_t channel) const noexcept
	{
		return mirvo_platform_get_max_framerate(get(), channel);
	}
	/** Opens a native session as NativeSession::open(), reading the framerate on this handle. */
	NativeSession open_native(std::uint32_t channel, std::uint32_t width,
	                          std::uint32_t height) const noexcept
	{
		return NativeSession(mirvo_platform_open_native(get(), channel, width, height));
	}
};

} // namespace mirvo

#endif // C++17
#endif // MIRVO_HPP
