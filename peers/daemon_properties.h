/* SPDX-License-Identifier: MIT */
// Truth: the streaming daemon's open command and how the daemon reads its properties. C++: all its readers (the library, the stand-ins, the element) are C++, and the splitter hands out string views.
#pragma once

// The properties of the daemon's open command are text of key=value items
// joined by '&'. The daemon takes the codec, the raw format, the picture
// size, the rate and the channel from them. sdk_burst-length and sdk_format
// are the library's own options: it reads them, then passes the text on with
// sdk_format renamed to the daemon's videoformat and Y800 to GRAY8.
//
// The library reads its options and rewrites the text as the daemon itself
// reads properties: by searching the whole text, not item by item. A key is
// found inside any item ("xsdk_burst-length=3" sets the burst length), its
// value starts behind the first '=' at or after the key even when that '='
// belongs to a later item, the last sdk_format is the one renamed, and the
// last Y800 (in that letter case) becomes GRAY8 wherever it stands.
// Applications are written against what the daemon makes of such text, so
// these readings are the peer's and are kept as they are.
//
// Everything else that reads properties (the stand-ins, the element) splits
// them into items with PropertyItems below.

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirvo::daemon {

// The codec of a compressed stream; the open of a raw stream names none.
inline constexpr char kCodecKey[] = "videocodec";
inline constexpr char kJpegCodec[] = "jpeg";
inline constexpr char kH264Codec[] = "h264";

// The format of a raw stream. The camera's raw frames are 8-bit grey.
inline constexpr char kFormatKey[] = "videoformat";
inline constexpr char kGray8Format[] = "GRAY8";

// The picture size as WIDTHxHEIGHT, whole frames a second, and the camera's
// channel (numbered from 1; channel 1 when the item is missing).
inline constexpr char kResolutionKey[] = "resolution";
inline constexpr char kFpsKey[] = "fps";
inline constexpr char kCameraKey[] = "camera";

// The library's options. A burst length of 2 or more makes every frame
// request fail; sdk_format is for raw streams only, and the daemon gets it
// as kFormatKey. Y800 is the applications' name for GRAY8.
inline constexpr char kSdkBurstLengthKey[] = "sdk_burst-length";
inline constexpr char kSdkFormatKey[] = "sdk_format";
inline constexpr char kY800Format[] = "Y800";

// Whether a format value asks for Y800 frames: it starts with Y800 in any
// letter case (y800 and Y800X do, Y80 does not). The library lays the rows
// of such frames out itself, 16 bytes apart.
inline bool is_y800(std::string_view format) noexcept
{
	constexpr std::size_t kLength = sizeof(kY800Format) - 1;
	if (format.size() < kLength)
		return false;
	for (std::size_t i = 0; i < kLength; ++i) {
		char c = format[i];
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
		if (c != kY800Format[i])
			return false;
	}
	return true;
}

// One item of a property string, as written between two '&'.
struct PropertyItem {
	std::string_view text;   // the whole item
	std::string_view key;    // the text before its first '=', or all of it
	std::string_view value;  // the text after its first '=', later ones included
	bool has_value = false;  // whether the item has an '=' at all
};

// The items of a property string in their order, for a range-for. Empty
// items (of "&&", or a '&' at either end) are left out; an item without '='
// is handed out with has_value false. Views into the string: it must outlive
// the iteration.
class PropertyItems {
public:
	class iterator {
	public:
		iterator() noexcept = default;
		explicit iterator(std::string_view props) noexcept : rest_(props), done_(false)
		{
			advance();
		}
		const PropertyItem &operator*() const noexcept { return item_; }
		const PropertyItem *operator->() const noexcept { return &item_; }
		iterator &operator++() noexcept
		{
			advance();
			return *this;
		}
		bool operator==(const iterator &other) const noexcept
		{
			return done_ == other.done_ && (done_ || item_.text.data() == other.item_.text.data());
		}
		bool operator!=(const iterator &other) const noexcept { return !(*this == other); }

	private:
		void advance() noexcept
		{
			while (!rest_.empty()) {
				const std::size_t amp = rest_.find('&');
				const std::string_view text = rest_.substr(0, amp);
				rest_ = amp == std::string_view::npos ? std::string_view() : rest_.substr(amp + 1);
				if (text.empty())
					continue;
				const std::size_t equals = text.find('=');
				item_.text = text;
				item_.key = text.substr(0, equals);
				item_.has_value = equals != std::string_view::npos;
				item_.value = item_.has_value ? text.substr(equals + 1) : std::string_view();
				return;
			}
			done_ = true;
		}

		std::string_view rest_;
		PropertyItem item_;
		bool done_ = true;
	};

	explicit PropertyItems(std::string_view props) noexcept : props_(props) {}
	iterator begin() const noexcept { return iterator(props_); }
	iterator end() const noexcept { return iterator(); }

private:
	std::string_view props_;
};

// The value of the first item named `key` that has an '=' (an item of that
// name without one gives nothing), or nothing when there is none.
inline std::optional<std::string_view> property_value(std::string_view props,
                                                      std::string_view key) noexcept
{
	for (const PropertyItem &item : PropertyItems(props)) {
		if (item.has_value && item.key == key)
			return item.value;
	}
	return std::nullopt;
}

} // namespace mirvo::daemon
