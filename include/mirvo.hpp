// C++ interface to libmirvo: move-only owners over the C handles of mirvo.h.
//
// Header-only and exception-free: an object that holds nothing tests false,
// and every failure is reported exactly as by the C function it wraps (the
// reason goes to the system log). The C handles stay reachable through get()
// and release() for code that mixes both interfaces.
#ifndef MIRVO_HPP
#define MIRVO_HPP

// The layer uses C++17 (std::exchange among it); older standards get this one
// message instead of errors from deep inside.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "mirvo.hpp needs C++17 or later (for example -std=c++17); C and older C++ can use mirvo.h"
#else

#include <mirvo.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace mirvo {

namespace detail {

// Owns one C handle and releases it with Free.
template <typename T, void (*Free)(T *)>
class Owner {
public:
	Owner() noexcept = default;
	explicit Owner(T *handle) noexcept : handle_(handle) {}
	Owner(Owner &&other) noexcept : handle_(other.release()) {}
	Owner &operator=(Owner &&other) noexcept
	{
		reset(other.release());
		return *this;
	}
	Owner(const Owner &) = delete;
	Owner &operator=(const Owner &) = delete;
	~Owner() { reset(); }

	explicit operator bool() const noexcept { return handle_ != nullptr; }
	T *get() const noexcept { return handle_; }
	T *release() noexcept { return std::exchange(handle_, nullptr); }
	void reset(T *handle = nullptr) noexcept
	{
		if (T *old = std::exchange(handle_, handle))
			Free(old);
	}

private:
	T *handle_ = nullptr;
};

} // namespace detail

// One frame, independent of the stream it came from.
class Frame : public detail::Owner<mirvo_frame, mirvo_frame_free> {
public:
	using Owner::Owner;

	const std::uint8_t *data() const noexcept
	{
		return static_cast<const std::uint8_t *>(mirvo_frame_data(get()));
	}
	std::size_t size() const noexcept { return mirvo_frame_size(get()); }
	std::uint32_t width() const noexcept { return mirvo_frame_width(get()); }
	std::uint32_t height() const noexcept { return mirvo_frame_height(get()); }
	// Bytes from one row to the next for aligned frames, 0 for plain ones.
	std::uint32_t stride() const noexcept { return mirvo_frame_stride(get()); }
	std::uint64_t timestamp() const noexcept { return mirvo_frame_timestamp(get()); }
};

// A session with the streaming daemon.
class Stream : public detail::Owner<mirvo_stream, mirvo_close_stream> {
public:
	using Owner::Owner;

	// An empty Stream when the stream cannot be opened.
	static Stream open(const char *media_type, const char *media_props) noexcept
	{
		return Stream(mirvo_open_stream(media_type, media_props));
	}

	// The next frame; an empty Frame on failure.
	Frame next_frame() noexcept { return Frame(mirvo_get_frame(get())); }
	int fd() const noexcept { return mirvo_get_stream_fd(get()); }
};

// The streams the platform offers, as (media type, properties) entries.
// Iterable; the text stays valid as long as the list.
class StreamList : public detail::Owner<mirvo_stream_info *, mirvo_stream_info_free> {
public:
	using Owner::Owner;

	// An empty list when the query fails or the platform offers none.
	static StreamList query() noexcept { return StreamList(mirvo_stream_info_get()); }

	class Entry {
	public:
		explicit Entry(const mirvo_stream_info *info) noexcept : info_(info) {}
		const char *media_type() const noexcept { return mirvo_stream_info_type(info_); }
		// nullptr when the entry has no properties at all.
		const char *properties() const noexcept { return mirvo_stream_info_props(info_); }
		// Opens this entry's stream.
		Stream open() const noexcept
		{
			const char *props = properties();
			return Stream::open(media_type(), props ? props : "");
		}

	private:
		const mirvo_stream_info *info_;
	};

	class iterator {
	public:
		explicit iterator(mirvo_stream_info *const *at) noexcept : at_(at) {}
		Entry operator*() const noexcept { return Entry(*at_); }
		iterator &operator++() noexcept
		{
			++at_;
			return *this;
		}
		bool operator!=(const iterator &other) const noexcept { return at_ != other.at_; }
		bool operator==(const iterator &other) const noexcept { return at_ == other.at_; }

	private:
		mirvo_stream_info *const *at_;
	};

	iterator begin() const noexcept { return iterator(get()); }
	iterator end() const noexcept
	{
		mirvo_stream_info *const *at = get();
		while (at && *at)
			++at;
		return iterator(at);
	}
	std::size_t size() const noexcept
	{
		std::size_t count = 0;
		for (mirvo_stream_info *const *at = get(); at && *at; ++at)
			++count;
		return count;
	}
};

// A double-buffered session on the camera driver's device node.
class NativeSession {
public:
	NativeSession() noexcept = default;
	explicit NativeSession(mirvo_native *native) noexcept : native_(native) {}
	NativeSession(NativeSession &&other) noexcept : native_(other.release()) {}
	NativeSession &operator=(NativeSession &&other) noexcept
	{
		close();
		native_ = other.release();
		return *this;
	}
	NativeSession(const NativeSession &) = delete;
	NativeSession &operator=(const NativeSession &) = delete;
	~NativeSession() { close(); }

	// An empty session when the channel cannot be opened.
	static NativeSession open(std::uint32_t channel, std::uint32_t width,
	                          std::uint32_t height) noexcept
	{
		return NativeSession(mirvo_open_native_channel(channel, width, height));
	}

	explicit operator bool() const noexcept { return native_ != nullptr; }
	mirvo_native *get() const noexcept { return native_; }
	mirvo_native *release() noexcept { return std::exchange(native_, nullptr); }

	// 0, or the negated errno of the driver's refusal.
	int start() noexcept { return mirvo_start_native(native_); }
	// The next image, owned by the session and valid until the next
	// successful call; nullptr when the driver did not finish within 1 s.
	const void *next_image() noexcept { return mirvo_get_image_native(native_); }
	// Ends the session: 0, or the negated errno of closing the device.
	int close() noexcept { return mirvo_close_native(release()); }

private:
	mirvo_native *native_ = nullptr;
};

} // namespace mirvo

#endif // C++17
#endif // MIRVO_HPP
