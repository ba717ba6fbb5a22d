// SPDX-License-Identifier: MIT
// The stream list through the shared library, against the stream cache
// stand-in on a private system bus: how entries are split, what reaches the
// caller, and what is logged when the service or the bus fails.
#include "tests/query/query_fixture.h"

#include "mirvo.h"

#include <glib.h>
#include <syslog.h>

#include <optional>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

using sim::CacheScript;
using sim::ErrorReply;
using sim::Fault;

// The list's records as (type, props) pairs; props is nullopt for NULL.
using Record = std::pair<std::string, std::optional<std::string>>;

std::vector<Record> records_of(mirvo_stream_info **list)
{
	std::vector<Record> records;
	for (mirvo_stream_info **info = list; info && *info; ++info) {
		const char *props = mirvo_stream_info_props(*info);
		records.emplace_back(mirvo_stream_info_type(*info),
		                     props ? std::optional<std::string>(props) : std::nullopt);
	}
	return records;
}

CacheScript serving(std::vector<std::string> streams)
{
	CacheScript script;
	script.streams = std::move(streams);
	return script;
}

// ---------------------------------------------------------------------------
// One entry is split at its first space, and only there. Catches splitting
// at the last space or at any blank, a NULL props where an empty one belongs
// (or the reverse), and a lost empty type.

struct SplitCase {
	const char *name;
	const char *entry;
	const char *type;
	const char *props;  // nullptr: NULL props
	MIRVO_PRINT_AS_NAME(SplitCase)
};

const SplitCase kSplitCases[] = {
	{"TypeAndProps", "image/jpeg a=1&b=2", "image/jpeg", "a=1&b=2"},
	{"NoSpaceGivesNullProps", "video/x-h264", "video/x-h264", nullptr},
	{"TrailingSpaceGivesEmptyProps", "image/jpeg ", "image/jpeg", ""},
	{"LeadingSpaceGivesEmptyType", " a=1", "", "a=1"},
	{"TabDoesNotSeparate", "image/jpeg\ta=1", "image/jpeg\ta=1", nullptr},
	{"OnlyFirstOfTwoSpacesSeparates", "image/jpeg  a=1", "image/jpeg", " a=1"},
	{"LaterSpacesStayInProps", "video/x-raw-yuv a=1 b=2", "video/x-raw-yuv", "a=1 b=2"},
	{"EmptyStringGivesEmptyTypeNullProps", "", "", nullptr},
	{"OnlyASpace", " ", "", ""},
};

class StreamSplit : public QueryTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(StreamSplit, RecordHoldsBothSidesOfTheFirstSpace)
{
	const SplitCase &c = GetParam();
	ASSERT_TRUE(services_.set_cache(serving({c.entry})));

	mirvo_stream_info **list = mirvo_stream_info_get();
	ASSERT_NE(list, nullptr);
	ASSERT_NE(list[0], nullptr);
	EXPECT_STREQ(mirvo_stream_info_type(list[0]), c.type);
	if (c.props)
		EXPECT_STREQ(mirvo_stream_info_props(list[0]), c.props);
	else
		EXPECT_EQ(mirvo_stream_info_props(list[0]), nullptr);
	EXPECT_EQ(list[1], nullptr);
	mirvo_stream_info_free(list);
	EXPECT_EQ(take_logs(), std::vector<LogLine>());
}

INSTANTIATE_TEST_SUITE_P(StreamList, StreamSplit, ::testing::ValuesIn(kSplitCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// The whole reply arrives in the service's order, from exactly the cache's
// bus name, object, interface and method. Catches a dropped or reordered
// entry, a wrong D-Bus name and a missing terminating NULL.

TEST_F(QueryTest, StreamListKeepsEveryEntryInOrderFromTheCacheObject)
{
	const std::vector<std::string> streams = {"image/jpeg a=1", "video/x-h264",
	                                          "video/x-raw-yuv sdk_format=Y800&resolution=640x480"};
	ASSERT_TRUE(services_.set_cache(serving(streams)));

	char **strings = dbus_cache_get_streams();
	ASSERT_NE(strings, nullptr);
	ASSERT_EQ(g_strv_length(strings), streams.size());
	for (std::size_t i = 0; i < streams.size(); ++i)
		EXPECT_EQ(strings[i], streams[i]);
	g_strfreev(strings);

	mirvo_stream_info **list = mirvo_stream_info_get();
	EXPECT_EQ(records_of(list),
	          (std::vector<Record>{{"image/jpeg", "a=1"},
	                               {"video/x-h264", std::nullopt},
	                               {"video/x-raw-yuv", "sdk_format=Y800&resolution=640x480"}}));
	mirvo_stream_info_free(list);

	const sim::ServiceCall get_streams{bus::kCacheName, bus::kCachePath, bus::kCacheInterface,
	                                   "GetStreams", "()"};
	EXPECT_EQ(services_.take_calls(), (std::vector<sim::ServiceCall>{get_streams, get_streams}));
	EXPECT_EQ(take_logs(), std::vector<LogLine>());
}

// An empty reply is an empty array for dbus_cache_get_streams but no list at
// all for mirvo_stream_info_get. Catches an empty list handed out (which a
// caller may treat as success) and a NULL where the empty array belongs.
TEST_F(QueryTest, EmptyReplyIsEmptyArrayButNoList)
{
	ASSERT_TRUE(services_.set_cache(serving({})));

	char **strings = dbus_cache_get_streams();
	ASSERT_NE(strings, nullptr);
	EXPECT_EQ(strings[0], nullptr);
	g_strfreev(strings);

	EXPECT_EQ(mirvo_stream_info_get(), nullptr);
	EXPECT_EQ(take_logs(), std::vector<LogLine>());
}

// The accessors and the release function take NULL. Catches a dereference
// of a missing record or list.
TEST(StreamInfo, NullRecordAndListAreHarmless)
{
	EXPECT_EQ(mirvo_stream_info_type(nullptr), nullptr);
	EXPECT_EQ(mirvo_stream_info_props(nullptr), nullptr);
	mirvo_stream_info_free(nullptr);
}

// ---------------------------------------------------------------------------
// A failing service or a reply that is no list of strings: NULL from both
// functions, with exactly these messages. Catches the service's message
// logged in place of the D-Bus error name, a missing or extra warning, and a
// reply of the wrong shape unpacked anyway (a GLib critical, or a crash).

struct FailureCase {
	const char *name;
	CacheScript script;
	std::vector<LogLine> logs;  // for each of the two calls
	MIRVO_PRINT_AS_NAME(FailureCase)
};

CacheScript absent()
{
	CacheScript script;
	script.present = false;
	return script;
}

CacheScript faulty(Fault fault)
{
	CacheScript script = serving({"image/jpeg a=1"});
	script.fault = std::move(fault);
	return script;
}

const LogLine kFailedToGetStreams{LOG_WARNING, "Failed to get streams"};

const FailureCase kFailureCases[] = {
	{"ServiceMissing", absent(),
	 {{LOG_ERR, "Caught remote error getting streams: org.freedesktop.DBus.Error.ServiceUnknown"},
	  kFailedToGetStreams}},
	{"RemoteErrorLogsItsNameNotItsMessage",
	 faulty({ErrorReply{"com.orvex.Streamer.Error.NotReady", "the cache is still filling"}, {}}),
	 {{LOG_ERR, "Caught remote error getting streams: com.orvex.Streamer.Error.NotReady"},
	  kFailedToGetStreams}},
	{"StandardErrorLogsItsName",
	 faulty({ErrorReply{"org.freedesktop.DBus.Error.AccessDenied", "not for you"}, {}}),
	 {{LOG_ERR, "Caught remote error getting streams: org.freedesktop.DBus.Error.AccessDenied"},
	  kFailedToGetStreams}},
	{"ReplyOfOneString", faulty({{}, "('image/jpeg a=1',)"}), {}},
	{"ReplyOfIntegers", faulty({{}, "([1, 2],)"}), {}},
	{"EmptyReplyTuple", faulty({{}, "()"}), {}},
	{"ArraySecondNotFirst", faulty({{}, "(1, ['image/jpeg a=1'])"}), {}},
};

class StreamListFailure : public QueryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StreamListFailure, NullWithExactlyTheseMessages)
{
	const FailureCase &c = GetParam();
	ASSERT_TRUE(services_.set_cache(c.script));

	EXPECT_EQ(dbus_cache_get_streams(), nullptr);
	EXPECT_EQ(take_logs(), c.logs);
	EXPECT_EQ(mirvo_stream_info_get(), nullptr);
	EXPECT_EQ(take_logs(), c.logs);
}

INSTANTIATE_TEST_SUITE_P(StreamList, StreamListFailure, ::testing::ValuesIn(kFailureCases),
                         mirvo::test::CaseName());

// Extra members after the array do not matter: the list is member 0.
// Catches a check for exactly "(as)" that drops a reply the service is
// entitled to extend.
TEST_F(QueryTest, MembersAfterTheArrayAreIgnored)
{
	ASSERT_TRUE(services_.set_cache(faulty({{}, "(['image/jpeg a=1'], uint32 7)"})));
	mirvo_stream_info **list = mirvo_stream_info_get();
	EXPECT_EQ(records_of(list), (std::vector<Record>{{"image/jpeg", "a=1"}}));
	mirvo_stream_info_free(list);
	EXPECT_EQ(take_logs(), std::vector<LogLine>());
}

} // namespace
} // namespace mirvo::test
