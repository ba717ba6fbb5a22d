// C++ interface to libmirvo: move-only owners over the C handles of mirvo.h.
//
// Header-only and exception-free: an object that holds nothing tests false,
// and every failure is reported exactly as by the C function it wraps (the
// reason goes to the system log). The C handles stay reachable through get()
// and release() for code that mixes both interfaces.
#ifndef MIRVO_HPP
#define MIRVO_HPP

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

} // namespace mirvo

#endif // MIRVO_HPP
