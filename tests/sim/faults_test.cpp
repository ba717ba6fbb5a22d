// SPDX-License-Identifier: MIT
// The simulator's fault table decides: every row parses as a control command
// and as a camera file group to the same fault, and the engine keeps each
// row's "lasts" rule. A row whose parameter names no key, a parameter that
// is read one way and shown another, or an engine that ends a fault the
// table says lasts until cleared fails here, before any application runs.
#include "sim/simulator/camera.h"
#include "sim/simulator/fault_engine.h"
#include "sim/simulator/faults.h"
#include "sim/simulator/text.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace mirvo::sim;

// A value of each parameter key, as a control command and a group take it.
const std::map<std::string, std::string> kSamples = {
	{"where", "mid-frame"}, {"delay", "200ms"},       {"pieces", "4"},
	{"error", "com.example.Busy"}, {"command", "queue"},
};

// The words of a target of the camera below.
std::string target_of(FaultTarget target)
{
	switch (target) {
	case FaultTarget::kDaemon:
		return "daemon";
	case FaultTarget::kStream:
		return "stream mjpeg";
	case FaultTarget::kService:
		return "service stream-cache";
	case FaultTarget::kBus:
		return "bus";
	case FaultTarget::kChannel:
		return "channel 1";
	}
	return "";
}

std::vector<std::string> keys_of(const FaultKind &kind)
{
	std::vector<std::string> keys;
	for (std::string word : split_words(kind.parameters))
		keys.push_back(word.front() == '[' ? word.substr(1, word.size() - 2) : word);
	return keys;
}

const FaultKey *key_named(const std::string &name)
{
	for (std::size_t i = 0; i < kFaultKeyCount; ++i)
		if (name == kFaultKeys[i].key)
			return &kFaultKeys[i];
	return nullptr;
}

// Every row has its words, help, targets and parameters, and no row hides
// behind an earlier one of the same word and target. Catches a parameter
// that names no key (it would be dropped without a word), and a default
// that no row can use.
TEST(FaultTable, EveryRowIsComplete)
{
	for (std::size_t i = 0; i < kFaultKindCount; ++i) {
		const FaultKind &kind = kFaultKinds[i];
		SCOPED_TRACE(kind.word);
		EXPECT_NE(std::strlen(kind.word), 0u);
		EXPECT_NE(std::strlen(kind.meaning), 0u);
		ASSERT_GE(kind.hits.count, 1u);
		ASSERT_LE(kind.hits.count, FaultTargets::kMost);
		EXPECT_EQ(kind.lasts == Lasts::kDefault, kind.default_lasts.count() > 0);
		for (const std::string &key : keys_of(kind)) {
			const FaultKey *found = key_named(key);
			ASSERT_NE(found, nullptr) << key;
			EXPECT_TRUE(found->set && found->show) << key;
			EXPECT_EQ(kSamples.count(key), 1u) << key << " needs a sample in this test";
		}
		for (std::size_t j = 0; j < i; ++j)
			for (std::size_t t = 0; t < kind.hits.count; ++t)
				EXPECT_FALSE(std::strcmp(kFaultKinds[j].word, kind.word) == 0 &&
				             kFaultKinds[j].hits.has(kind.hits.at[t]))
					<< "row " << i << " is never reached";
	}
}

// Each row on each of its targets, with every parameter given: the control
// command and the camera file group make the same fault, which the row
// names, and its description reads back as itself. Catches a parameter
// shown otherwise than it is read, and the two forms drifting apart.
TEST(FaultTable, EveryRowParsesAsCommandAndGroup)
{
	for (std::size_t i = 0; i < kFaultKindCount; ++i) {
		const FaultKind &kind = kFaultKinds[i];
		for (std::size_t t = 0; t < kind.hits.count; ++t) {
			std::string command = target_of(kind.hits.at[t]) + " " + kind.word;
			std::map<std::string, std::string> group = {{"hits", target_of(kind.hits.at[t])},
			                                            {"does", kind.word}};
			for (const std::string &key : keys_of(kind)) {
				command += " " + kSamples.at(key);
				group[key] = kSamples.at(key);
			}
			if (kind.lasts == Lasts::kNeeded) {
				command += " 2s";
				group["lasts"] = "2s";
			}
			SCOPED_TRACE(command);
			FaultEntry from_command, from_group, again;
			std::string error;
			ASSERT_TRUE(parse_fault_command(split_words(command), &from_command, &error)) << error;
			ASSERT_TRUE(parse_fault_group("f", group, &from_group, &error)) << error;
			EXPECT_EQ(fault_kind(from_command), &kind);
			EXPECT_EQ(fault_kind(from_group), &kind);
			const std::string described = describe_fault(from_command);
			EXPECT_EQ(describe_fault(from_group), described);
			ASSERT_TRUE(parse_fault_command(split_words(described), &again, &error)) << error;
			EXPECT_EQ(describe_fault(again), described);
		}
	}
}

struct RefusalCase {
	const char *name;
	const char *command;
	const char *error;
	MIRVO_PRINT_AS_NAME(RefusalCase)
};

// An action on a target it does not hit names every target it does, from
// all of the action's rows.
const RefusalCase kRefusals[] = {
	{"StallOfTheBus", "bus stall", "stall hits daemon, stream NAME, service NAME"},
	{"ErrorOfTheDaemon", "daemon error", "error hits service NAME"},
	{"LeaveOfAChannel", "channel 1 leave", "leave hits service NAME, stream NAME"},
	{"NotReadyOfAStream", "stream mjpeg not-ready 1s", "not-ready hits channel N"},
	{"HangUpThatLasts", "daemon hang-up 1s", "a hang-up lasts nothing: no lasts"},
	{"NotReadyWithoutLasts", "channel 1 not-ready", "not-ready needs how long it lasts"},
	{"PiecesWithoutDelay", "daemon pieces 4", "pieces needs pieces delay"},
	// A time beyond the longest is said to be one, also in an optional
	// parameter's place.
	{"LastsBeyondADay", "daemon refuse 86401s", "a time of at most 1 day (86400s), not \"86401s\""},
	{"LastsBeyondADayAfterNoWhere", "daemon hang-up 86401s",
	 "a time of at most 1 day (86400s), not \"86401s\""},
	{"DelayBeyondADay", "stream mjpeg slow 86400001ms",
	 "delay: a time of at most 1 day (86400s), not \"86400001ms\""},
};

class FaultRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Catches a message that leaves out a target the action takes, or a rule
// the table holds that the parser does not keep.
TEST_P(FaultRefusal, SaysWhy)
{
	FaultEntry fault;
	std::string error;
	EXPECT_FALSE(parse_fault_command(split_words(GetParam().command), &fault, &error));
	EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultRefusal, ::testing::ValuesIn(kRefusals),
                         mirvo::test::CaseName());

// The camera file's form of the same refusal names the target given.
TEST(FaultTable, GroupOnAWrongTargetNamesIt)
{
	FaultEntry fault;
	std::string error;
	EXPECT_FALSE(parse_fault_group("f", {{"hits", "bus"}, {"does", "stall"}}, &fault, &error));
	EXPECT_EQ(error, "does: stall hits daemon, stream NAME, service NAME, not bus");
}

// A group's times and frame counts beyond their limits are said to be so.
TEST(FaultTable, GroupBeyondTheLimitsSaysSo)
{
	const struct {
		const char *key, *value, *error;
	} cases[] = {
		{"start", "86401s", "start: a time of at most 1 day (86400s), or N frames, not \"86401s\""},
		{"start", "4294967296 frames", "start: at most 4294967295 frames, not \"4294967296 frames\""},
		{"start", "soon", "start: a time such as 2s or 500ms, or N frames, not \"soon\""},
		{"lasts", "86401s", "lasts: a time of at most 1 day (86400s), not \"86401s\""},
		{"lasts", "long", "lasts: not a time such as 2s or 500ms: \"long\""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + "=" + c.value);
		FaultEntry fault;
		std::string error;
		EXPECT_FALSE(parse_fault_group("f", {{"hits", "daemon"}, {"does", "refuse"}, {c.key, c.value}},
		                               &fault, &error));
		EXPECT_EQ(error, c.error);
	}
}

class QuietPlatform : public FaultPlatform {
public:
	void set_daemon_running(bool) override {}
	void hang_up(const std::string &) override {}
	void set_bus_running(bool) override {}
	void set_service(BusService, bool, const std::string &, bool) override {}
	void set_stream_listed(const std::string &, bool) override {}
};

// A fault engine on a camera of one channel and one stream, mjpeg.
template <typename Param>
class EngineTest : public ::testing::TestWithParam<Param> {
protected:
	void SetUp() override
	{
		std::string error;
		ASSERT_TRUE(parse_camera("[channel 1]\n[stream mjpeg]\nmedia-type=image/jpeg\n",
		                         {"camera.ini", ""}, &camera_, &error))
			<< error;
	}

	Camera camera_;
	mirvo::test::TempDir folder_{"mirvo-faults-test"};
	QuietPlatform platform_;
};

class FaultLasts : public EngineTest<std::size_t> {};

// Each row's rule for an omitted `lasts` is what the engine does with it: a
// fault that lasts nothing is over once applied, one until cleared or for a
// default time is still there to clear, a needed one is refused without,
// and a once-only driver fault is left to the driver's next command.
// Catches an engine that ends a fault the table keeps, or keeps one it ends.
TEST_P(FaultLasts, EngineKeepsTheRule)
{
	const FaultKind &kind = kFaultKinds[GetParam()];
	std::string command = target_of(kind.hits.at[0]) + " " + kind.word;
	for (const std::string &key : keys_of(kind))
		command += " " + kSamples.at(key);
	SCOPED_TRACE(command);
	FaultEngine engine(camera_);
	std::string error;
	ASSERT_TRUE(engine.prepare(folder_.path(), &error)) << error;
	ASSERT_TRUE(engine.start(&platform_, &error)) << error;

	const std::string answer = engine.command(command);
	switch (kind.lasts) {
	case Lasts::kNothing:
		EXPECT_EQ(answer.rfind("ok: ", 0), 0u) << answer;
		EXPECT_EQ(engine.command("clear"), "ok: 0 faults cleared");
		EXPECT_EQ(engine.command(command + " 60s").rfind("error: ", 0), 0u);
		return;
	case Lasts::kNeeded:
		EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
		EXPECT_EQ(engine.command(command + " 60s").rfind("ok: ", 0), 0u);
		break;
	case Lasts::kDefault:
		EXPECT_EQ(answer, "ok: " + command + " " + format_duration(kind.default_lasts));
		break;
	case Lasts::kUntilCleared:
		EXPECT_EQ(answer, "ok: " + command);
		break;
	case Lasts::kOnce: {
		EXPECT_EQ(answer, "ok: " + command);
		// The driver stand-in fails its next such command, for no time.
		int fd = ::open(engine.board_path().c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		void *mapped = mmap(nullptr, sizeof(CameraBoard), PROT_READ, MAP_SHARED, fd, 0);
		::close(fd);
		ASSERT_NE(mapped, MAP_FAILED);
		const BoardFault &fault = static_cast<CameraBoard *>(mapped)->channel[0].fail;
		EXPECT_EQ(fault.once.load(), 1);
		EXPECT_EQ(fault.until_ms.load(), 0);
		munmap(mapped, sizeof(CameraBoard));
		break;
	}
	}
	EXPECT_EQ(engine.command("clear"), "ok: 1 fault cleared");
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultLasts, ::testing::Range<std::size_t>(0, kFaultKindCount),
                         [](const ::testing::TestParamInfo<std::size_t> &row) {
	                         const FaultKind &kind = kFaultKinds[row.param];
	                         std::string name = kind.word + target_of(kind.hits.at[0]);
	                         std::string out;
	                         for (char c : name)
		                         if (g_ascii_isalnum(c))
			                         out += c;
	                         return out;
                         });

using namespace std::string_literals;

struct CommandRefusal {
	const char *name;
	std::string line;  // as the control socket reads it, without its line feed
	const char *answer;
	MIRVO_PRINT_AS_NAME(CommandRefusal)
};

const CommandRefusal kCommandRefusals[] = {
	// A NUL would end the words early: the command would run cut short.
	{"NulInsideTheLasts", "daemon refuse 1s\0 2s 3s"s,
	 "error: a NUL byte (\\x00) in the command: \"daemon refuse 1s\\x00 2s 3s\""},
	{"NulAfterClear", "clear\0xyz"s,
	 "error: a NUL byte (\\x00) in the command: \"clear\\x00xyz\""},
	// The first word wrong is the one said: the stream, not the action
	// the next word would then be.
	{"ActionInPlaceOfAStream", "stream stall 1s",
	 "error: no stream stall in the camera (its streams are mjpeg)"},
	{"UnknownStream", "stream nope stall", "error: no stream nope in the camera (its streams are mjpeg)"},
};

class EngineRefusal : public EngineTest<CommandRefusal> {};

// A refused command is said with its reason and changes nothing: no fault
// is there to clear after it.
TEST_P(EngineRefusal, SaysWhyAndAppliesNothing)
{
	FaultEngine engine(camera_);
	std::string error;
	ASSERT_TRUE(engine.prepare(folder_.path(), &error)) << error;
	ASSERT_TRUE(engine.start(&platform_, &error)) << error;
	EXPECT_EQ(engine.command(GetParam().line), GetParam().answer);
	EXPECT_EQ(engine.command("clear"), "ok: 0 faults cleared");
}

INSTANTIATE_TEST_SUITE_P(Sim, EngineRefusal, ::testing::ValuesIn(kCommandRefusals),
                         mirvo::test::CaseName());

} // namespace
