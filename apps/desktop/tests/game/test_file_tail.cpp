/*
 * Runs the log tail against real files in a temporary home folder. Most tests call one tick at a
 * time with an invented clock: a tick finds the folder and its newest log, reads what is new,
 * feeds the lines to the detector and sends the resulting events to a sink that records them. The
 * followed file, the offset and the last message are kept in the shared runtime state from tick to
 * tick, while the detector keeps the zone and the open fight. A recurring rule is that fights
 * already in a log when the tail first takes it up are not replayed, whereas a file that appears
 * later is read from its start. The last test runs the timed coroutine around the ticks.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <fstream>

#include "commands/act_watcher/file_tail.hpp"
#include "commands/sources/segment_events.hpp"
#include "game/fixtures/test_dirs.hpp"

namespace tarvio::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This line ends in "\r\n" and the two below in "\n", so both kinds of line end pass through the
// tail.
constexpr const char* RAID_ZONE = "01|2024-01-01T20:00:00.0000000+01:00|4F3|The Raid|x\r\n";
constexpr const char* TOWN_ZONE = "01|2024-01-01T20:00:00.0000000+01:00|3C2|Some Town|x\n";
constexpr const char* HIT = "21|2024-01-01T20:00:01.0000000+01:00|10FF|Me|1|Skill\n";

// Root reads any file; while this lives the mode bits hold for this thread too.
class ModeBitsApply {
public:
    // Saves the thread's capabilities, then takes two of them out of the effective set. The
    // permitted set is untouched, which is what allows the destructor to raise them again.
    ModeBitsApply() {
        ::syscall(SYS_capget, &header_, saved_);
        // Works on a copy, so that the saved state stays whole for the destructor.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // A capability set of this version is spread over two 32-bit words: `cap / 32` picks the
        // word and `cap % 32` the bit. CAP_DAC_OVERRIDE is number 1, so its bit is 1u << 1 in word
        // 0.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~ModeBitsApply() { ::syscall(SYS_capset, &header_, saved_); }
    // A copy would restore the capabilities a second time, at the end of its own life.
    ModeBitsApply(const ModeBitsApply&) = delete;
    ModeBitsApply& operator=(const ModeBitsApply&) = delete;

private:
    // The 0 stands for the calling thread. Capabilities belong to a thread, so the file access
    // under test has to happen on the thread that made this object.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

struct Seen {
    std::string name;
    Json payload;
};

// A fake Wine prefix under HOME, with the combat-log folder where the tool puts it.
class FileTailTest : public ::testing::Test {
protected:
    // Points the three variables the search depends on into the temporary folder, so a log folder
    // of the machine's real user is not found and every test starts from the same state.
    void SetUp() override {
        env.set("HOME", (temp.path() / "home").string());
        env.set("XDG_DATA_HOME", (temp.path() / "data").string());
        env.set("WINEPREFIX", (temp.path() / "prefix").string());
        logs = temp.path() / "prefix/drive_c/users/steamuser/AppData/Roaming/Advanced Combat Tracker/FFXIVLogs";
        fs::create_directories(logs);
        // The sink writes into a member of the fixture, so events can be checked as soon as a tick
        // has returned.
        events.set_sink([this](const std::string& name, const Json& payload) { seen.push_back({name, payload}); });
    }

    // The temporary stream is closed, and with that flushed, at the end of the statement, so the
    // next tick sees all the bytes. Text without a final line feed makes a partial line.
    void append(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
    }
    // One pass of the tail at the given time. The return value is the message to be printed, or
    // nothing when there is none or it was already given.
    std::optional<std::string> tick_at(std::int64_t now_ms) { return run_tail_tick(context, detector, now_ms); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.name);
        return out;
    }

    testing::TempDir temp;
    testing::ScopedEnv env;
    fs::path logs;
    SettingsState settings;
    ActRuntimeState act;
    EventHub events;
    AdmittedFiles admitted;
    Runtime runtime{1};
    // This member and the context below are built from members declared above them, so the order
    // of declaration matters: they are set up after those and destroyed before them.
    CoreServices services{runtime, events, admitted};
    GameContext context{settings, act, services};
    CombatDetector detector;
    std::vector<Seen> seen;
};

const std::string STARTED = "session-segment-started";
const std::string ENDED = "session-segment-ended";

TEST_F(FileTailTest, CandidatesInOrderAndTheFirstWithALogWins) {
    const std::string roaming = "drive_c/users/steamuser/AppData/Roaming";
    fs::path home = temp.path() / "home";
    // The order is the priority: the data folder first, the prefix named by WINEPREFIX last.
    std::vector<fs::path> expected = {
        act_logs(temp.path() / "data"),
        act_logs(home / ".xlcore/wineprefix" / roaming),
        act_logs(home / ".steam/steam/steamapps/compatdata/39210/pfx" / roaming),
        act_logs(home / ".local/share/Steam/steamapps/compatdata/39210/pfx" / roaming),
        logs,
    };
    EXPECT_EQ(candidate_act_log_dirs(), expected);
    // The folder under WINEPREFIX exists by now, but a folder without a network log does not count
    // as found.
    EXPECT_EQ(default_act_log_dir(), std::nullopt);

    testing::write_file(logs / "Network_1.log", "");
    EXPECT_EQ(default_act_log_dir(), logs);
    testing::write_file(expected[2] / "Network_9.log", "");
    // The log in the last folder is still there; the third candidate wins because it comes earlier
    // in the list.
    EXPECT_EQ(default_act_log_dir(), expected[2]);

    env.set("WINEPREFIX", std::string("/bad/\xff"));
    // A prefix that is not valid UTF-8 drops out of the list, which leaves four of the five
    // candidates.
    EXPECT_EQ(candidate_act_log_dirs().size(), 4u);

    // A setting of blanks means the search; any other setting is used as stored.
    settings.settings.act_log_dir = " \t";
    EXPECT_EQ(effective_act_log_dir(settings), expected[2]);
    // The folder does not exist, and yet the setting is returned unchanged with no fall back to
    // the search.
    settings.settings.act_log_dir = "/no/such/folder";
    EXPECT_EQ(effective_act_log_dir(settings), fs::path("/no/such/folder"));
}

TEST_F(FileTailTest, NewestNetworkLog) {
    // The age is set explicitly because files written right after one another could otherwise get
    // the same time.
    auto put = [&](const std::string& name, int age_s) {
        testing::write_file(logs / name, "x");
        fs::last_write_time(logs / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    };
    // An empty folder is a success without a file, not an error; the star takes the value out of
    // the result.
    EXPECT_EQ(*latest_network_log(logs), std::nullopt);
    put("Network_1.log", 100);
    put("Network_2.log", 50);
    put("network_3.log", 1);  // letter case counts
    put("Network_4.txt", 1);
    fs::create_directory(logs / "Network_5.log");
    // All three later entries are newer than this file but are passed over: one for its lower-case
    // name, one for its ending and one for being a folder.
    EXPECT_EQ(*latest_network_log(logs), logs / "Network_2.log");
    // A link's time is read from its target, so refreshing Network_1.log makes both names equally
    // new, and either one may be chosen.
    fs::create_symlink(logs / "Network_1.log", logs / "Network_6.log");
    fs::last_write_time(logs / "Network_1.log", fs::file_time_type::clock::now());
    auto newest = *latest_network_log(logs);
    EXPECT_TRUE(newest == logs / "Network_1.log" || newest == logs / "Network_6.log");

    // A missing folder counts as having no log, while a path that exists but is no folder is an
    // error with the system's text.
    EXPECT_EQ(*latest_network_log(temp.path() / "missing"), std::nullopt);
    testing::write_file(temp.path() / "plain", "x");
    auto error = latest_network_log(temp.path() / "plain");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), "read_dir " + (temp.path() / "plain").string() + ": Not a directory (os error 20)");
}

TEST_F(FileTailTest, EqualTimesKeepTheFirstListed) {
    fs::file_time_type when = fs::file_time_type::clock::now() - 10s;
    for (const char* name : {"Network_1.log", "Network_2.log", "Network_3.log"}) {
        testing::write_file(logs / name, "");
        fs::last_write_time(logs / name, when);
    }
    fs::path first_listed;
    // The order in which a folder is listed is not specified, so the expected name is taken from
    // the listing itself and not assumed to be the first by name.
    for (const auto& entry : fs::directory_iterator(logs)) {
        first_listed = entry.path();
        break;
    }
    EXPECT_EQ(*latest_network_log(logs), first_listed);
}

// The whole life of a followed log: old fights skipped at start, new lines fed, partial lines
// waiting, the quiet end, a newer file and a truncated one read from their start.
TEST_F(FileTailTest, FollowsTheNewestLog) {
    fs::path first = logs / "Network_1.log";
    // The first tick takes only the zone from these lines. "21|partial" has no line feed yet, so
    // it is not counted as read.
    append(first, std::string(RAID_ZONE) + HIT + HIT + TOWN_ZONE + RAID_ZONE + HIT + "21|partial");
    EXPECT_EQ(tick_at(1'000), std::nullopt);
    EXPECT_TRUE(seen.empty()) << "fights already in the log are not replayed";
    EXPECT_EQ(detector.zone_id(), "4F3");
    EXPECT_EQ(detector.zone_name(), "The Raid");  // "\r\n" removed
    EXPECT_EQ(act.tail.file, first);

    // The tail must have stayed at the beginning of the partial line: joined, it reads
    // "21|partial|rest of the line" and opens a segment.
    append(first, "|rest of the line\n");  // the line begun before we started is new
    tick_at(2'000);
    ASSERT_EQ(names(), std::vector<std::string>{STARTED});
    EXPECT_EQ(seen[0].payload["zone_id"], "4F3");
    EXPECT_EQ(seen[0].payload["zone_name"], "The Raid");

    append(first, "21|half");
    tick_at(3'000);
    EXPECT_EQ(detector.last_activity_ms(), 2'000) << "a partial line waits for its line feed";
    append(first, " done\n");
    tick_at(4'000);
    EXPECT_EQ(detector.last_activity_ms(), 4'000);

    // The last activity at 4'000 plus 25'000 gives 29'000, so a tick one millisecond earlier ends
    // nothing.
    tick_at(28'999);
    EXPECT_EQ(seen.size(), 1u);
    tick_at(29'000);
    ASSERT_EQ(names(), (std::vector<std::string>{STARTED, ENDED}));
    EXPECT_EQ(seen[1].payload["zone_name"], "The Raid");
    EXPECT_EQ(seen[1].payload["outcome"], nullptr);

    // A newer file takes over and is read from its start.
    fs::path second = logs / "Network_2.log";
    append(second, std::string(TOWN_ZONE) + RAID_ZONE + HIT);
    // Makes the first file clearly the older one, since two files written this close together
    // might carry the same time.
    fs::last_write_time(first, fs::file_time_type::clock::now() - 60s);
    tick_at(30'000);
    EXPECT_EQ(act.tail.file, second);
    // The hit in this file opens a segment at once, although it was there before the file's first
    // tick: a file that takes over during the run is new as a whole.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].name, STARTED);
    EXPECT_EQ(seen[2].payload["zone_id"], "4F3");

    // Truncated below the offset: read again from the start.
    fs::resize_file(second, 0);
    append(second, TOWN_ZONE);
    // The new content is shorter than the old offset, and that is how the truncation shows. Read
    // from the start, the town line changes the zone and ends the open fight.
    tick_at(31'000);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].name, ENDED);
    EXPECT_EQ(seen[3].payload["zone_id"], "3C2");
    EXPECT_EQ(act.tail.offset, std::string(TOWN_ZONE).size());
}

TEST_F(FileTailTest, InvalidLineIsReportedOnceAndSkipped) {
    fs::path log = logs / "Network_1.log";
    append(log, RAID_ZONE);
    tick_at(0);
    // A good line stands between two broken ones, so a bad line must neither stop the reading nor
    // take its neighbours with it.
    append(log, std::string("21|bad \xff\xfe bytes\n") + HIT + "01|t|\xc3|name\n");
    std::optional<std::string> printed = tick_at(1'000);
    // Two lines in this tick are invalid, but one message is returned.
    EXPECT_EQ(printed, "read " + log.string() + ": stream did not contain valid UTF-8");
    ASSERT_EQ(names(), std::vector<std::string>{STARTED});
    EXPECT_EQ(detector.zone_id(), "4F3") << "the bad zone line is skipped too";
    // The offset has moved past the broken lines as well; otherwise the next tick would meet them
    // again and feed the good line twice.
    EXPECT_EQ(act.tail.offset, fs::file_size(log));

    append(log, HIT);
    EXPECT_EQ(tick_at(2'000), std::nullopt);
    // A tick without trouble clears the stored message.
    EXPECT_EQ(act.tail.last_message, std::nullopt);
    EXPECT_EQ(names(), std::vector<std::string>{STARTED}) << "no line is fed twice";
    EXPECT_EQ(detector.last_activity_ms(), 2'000);
}

TEST_F(FileTailTest, ChangeOfFolderDoesNotReplayItsFights) {
    append(logs / "Network_1.log", RAID_ZONE);
    tick_at(0);
    fs::path other = temp.path() / "other logs";
    // The new folder's log holds finished fights and an open one. It comes from a change of the
    // setting, not from a newer log in the same folder, so it is caught up as at the start and not
    // read as new.
    testing::write_file(other / "Network_7.log", std::string(TOWN_ZONE) + RAID_ZONE + HIT + HIT);
    settings.settings.act_log_dir = other.string();
    tick_at(1'000);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(act.tail.file, other / "Network_7.log");
    append(other / "Network_7.log", HIT);
    tick_at(2'000);
    EXPECT_EQ(names(), std::vector<std::string>{STARTED});
    EXPECT_EQ(act.snapshot().log_file, other / "Network_7.log");

    settings.settings.act_log_dir = (temp.path() / "missing").string();
    // The old file must not stay in the snapshot once the setting points elsewhere.
    tick_at(3'000);
    EXPECT_EQ(act.snapshot().log_file, std::nullopt) << "no file followed in a folder that is missing";
}

TEST_F(FileTailTest, LogThatCouldNotBeOpenedAtFirstIsStillOnlyCaughtUp) {
    fs::path log = logs / "Network_1.log";
    append(log, std::string(RAID_ZONE) + HIT + HIT);
    fs::permissions(log, fs::perms::none);
    std::optional<std::string> printed;
    {
        // Keeps the mode bits in force for this one tick; the block ends before the log is made
        // readable again.
        ModeBitsApply unreadable;
        printed = tick_at(1'000);
    }
    // If the tick could open the file after all, there is nothing to test, so the test is skipped
    // and not failed.
    if (!printed) GTEST_SKIP() << "the log cannot be made unreadable here";
    EXPECT_EQ(*printed, "open " + log.string() + ": Permission denied (os error 13)");

    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
    // The first successful read comes on the second tick. The failed attempt must not make the
    // file look like one that appeared later, because then its old hits would be sent as a new
    // fight.
    EXPECT_EQ(tick_at(2'000), std::nullopt);
    EXPECT_TRUE(seen.empty()) << "fights already in the log are not replayed";
    EXPECT_EQ(detector.zone_id(), "4F3");
    append(log, HIT);
    tick_at(3'000);
    EXPECT_EQ(names(), std::vector<std::string>{STARTED});
}

TEST_F(FileTailTest, MissingConfiguredFolderIsPrintedOnce) {
    settings.settings.act_log_dir = (temp.path() / "nowhere").string();
    std::string expected = "ACT log dir does not exist: " + (temp.path() / "nowhere").string();
    EXPECT_EQ(tick_at(0), expected);
    // The same message comes up on every tick but is returned the first time only. It stays
    // stored, which is what later ticks are compared with.
    for (int i = 1; i < 7; ++i) EXPECT_EQ(tick_at(i), std::nullopt);
    EXPECT_EQ(act.tail.last_message, expected);
}

// An open fight still ends 25 s after the last activity when the log goes away mid-fight.
TEST_F(FileTailTest, FightEndsWhenTheLogStops) {
    fs::path log = logs / "Network_1.log";
    append(log, RAID_ZONE);
    tick_at(0);
    append(log, HIT);
    tick_at(1'000);
    ASSERT_EQ(names(), std::vector<std::string>{STARTED});
    fs::remove_all(temp.path() / "prefix");  // no folder at all any more
    // No file can be followed from here on, yet the ticks must still move the detector's clock:
    // the hit at 1'000 plus 25'000 gives the end at 26'000.
    tick_at(10'000);
    EXPECT_EQ(act.tail.file, std::nullopt);
    tick_at(26'000);
    EXPECT_EQ(names(), (std::vector<std::string>{STARTED, ENDED}));
}

// Lines of one moment of the night, so each is unique as in a real log; `hash` is the trailing
// field the combat-log tool writes into its files.
std::string hit(int second, bool hash = true) {
    // The seconds run on past a minute: 75 is written as 20:01:15. Without `hash` the line looks
    // as the feed delivers it.
    return fmt::format("21|2024-01-01T20:{:02}:{:02}.0000000+01:00|10FF|Me|1|Skill{}", second / 60, second % 60,
                       hash ? "|5d2c0e4f" : "");
}
std::string wipe(int second, bool hash = true) {
    return fmt::format("33|2024-01-01T20:{:02}:{:02}.0000000+01:00|80037569|40000005|00|00{}", second / 60, second % 60,
                       hash ? "|9a1b7c3e" : "");
}

// Yesterday's log, made newest again after the rotation by a late line or only a new
// modification time, carries on where it was left; so does today's log after it, and a log
// that was already there when the tail began.
TEST_F(FileTailTest, LogMadeNewestAgainCarriesOnWhereItWasLeft) {
    // The counter grows with each call, so the file touched last is the newest even if two calls
    // fall into the same moment. The times lie in the future, ahead of files that were merely
    // appended to.
    auto make_newest = [](const fs::path& log) {
        static int step = 0;
        fs::last_write_time(log, fs::file_time_type::clock::now() + std::chrono::seconds(++step));
    };
    // Two of the logs exist before the first tick, but only the newer one is followed then. The
    // third appears later and is read from its start.
    fs::path older = logs / "Network_0.log", yesterday = logs / "Network_1.log", today = logs / "Network_2.log";
    append(older, std::string(RAID_ZONE) + hit(0) + "\n" + wipe(5) + "\n");
    append(yesterday, std::string(RAID_ZONE) + hit(10) + "\n" + wipe(15) + "\n");
    make_newest(yesterday);
    tick_at(1'000);
    EXPECT_TRUE(seen.empty()) << "fights already in the logs are not replayed";

    append(yesterday, hit(20) + "\n" + wipe(25) + "\n");
    make_newest(yesterday);
    tick_at(2'000);
    ASSERT_EQ(names(), (std::vector<std::string>{STARTED, ENDED}));
    EXPECT_EQ(seen[1].payload["outcome"], "wipe");

    append(today, std::string(TOWN_ZONE) + RAID_ZONE + hit(30) + "\n");  // the rotation
    make_newest(today);
    tick_at(3'000);
    ASSERT_EQ(names(), (std::vector<std::string>{STARTED, ENDED, STARTED}));

    make_newest(yesterday);  // a backup tool touches it
    tick_at(4'000);
    // A chat line is neither activity nor an end. If the tail had started this file over, its old
    // hits and wipes would show up as further events.
    append(yesterday, "00|2024-01-01T23:59:59.0000000+01:00|0039||A late line|0123\n");
    make_newest(yesterday);
    tick_at(5'000);
    // This log was never followed so far, but it was present when the tail began, so its old fight
    // counts as known and is not sent.
    make_newest(older);
    tick_at(6'000);
    EXPECT_EQ(act.tail.file, older);
    EXPECT_EQ(seen.size(), 3u) << "nothing read again";

    // The fight opened in today's log is still running, as the 25 s of silence have not passed
    // since 3'000. Only the new wipe line is read, so one end is added and no second start.
    append(today, wipe(40) + "\n");
    make_newest(today);
    tick_at(7'000);
    ASSERT_EQ(names(), (std::vector<std::string>{STARTED, ENDED, STARTED, ENDED}));
    EXPECT_EQ(seen[3].payload["outcome"], "wipe");
}

// The feed stops and the tail takes over: it starts after the feed's last line, wherever that
// line stands in the log file when the tail first reads it.
TEST_F(FileTailTest, TailTakesOverWhereTheFeedStopped) {
    // In the first case the feed got four lines while the file had two when the feed stopped. The
    // tail must pass over hit(3) and wipe(4), which the file gained late, and send a single start
    // for hit(5). In the third case hit(5) was already in the file at that moment but behind the
    // feed's last line, so it still counts as new.
    struct Case {
        const char* name;
        std::vector<std::string> fed;          // lines the feed fed
        std::vector<std::string> logged;       // lines in the file when the feed stopped
        std::vector<std::string> logged_late;  // lines the file gained before the tail's tick
        std::vector<std::string> from_tail;    // events the tail then sends
    } cases[] = {
        {"the file trails the feed by a whole fight",
         {hit(1), wipe(2), hit(3), wipe(4)},
         {hit(1), wipe(2)},
         {hit(3), wipe(4), hit(5)},
         {STARTED}},
        {"the feed leaves out the file's trailing field",
         {hit(1, false), wipe(2, false)},
         {hit(1)},
         {wipe(2), hit(5)},
         {STARTED}},
        {"the file runs ahead of the feed", {hit(1), wipe(2)}, {hit(1), wipe(2), hit(5)}, {}, {STARTED}},
        {"the feed fed nothing", {}, {hit(1)}, {wipe(2)}, {STARTED, ENDED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so files, tail state, detector and events are all reset; an
        // offset left from the case before would point into a file that is gone.
        fs::remove_all(logs);
        fs::create_directories(logs);
        act.tail = FileTailState{};
        detector = CombatDetector{};
        seen.clear();
        fs::path log = logs / "Network_1.log";
        append(log, RAID_ZONE);
        tick_at(0);

        // Called before the first fed line, so that the tail's position is settled while the feed
        // has not yet moved the detector.
        catch_up_before_feed(context, detector);
        // No tick runs between here and the handover, so the tail learns of these lines only
        // afterwards.
        for (const std::string& line : c.logged) append(log, line + "\n");
        std::optional<std::string> last;
        for (const std::string& line : c.fed) {
            if (auto event = detector.feed_line(line, 1'000)) emit_detector_event(events, std::move(*event));
            last = line;
        }
        // Hands over the last fed line as the mark to look for, or nothing when none was fed; in
        // that case the lines logged meanwhile are new and are read. The mark may lack the
        // trailing field that the same line has in the file.
        note_feed_stopped(context, last);
        for (const std::string& line : c.logged_late) append(log, line + "\n");
        // Events sent by the feed are counted off here, so the comparison covers just those of the
        // tail.
        const std::size_t from_feed = seen.size();
        tick_at(2'000);
        std::vector<std::string> from_tail;
        for (std::size_t i = from_feed; i < seen.size(); ++i) from_tail.push_back(seen[i].name);
        EXPECT_EQ(from_tail, c.from_tail);
    }
}

TEST_F(FileTailTest, WindowSetsTheSourceAndFinishes) {
    // Runs one window to its end while the test thread waits. The coroutine works on the runtime's
    // thread, and the waiting keeps the two from using the context and detector at the same time.
    auto run = [&](FileSourceTiming timing) {
        return boost::asio::co_spawn(runtime.io(), run_file_source(context, detector, std::move(timing)),
                                     boost::asio::use_future)
            .get();
    };
    // Sets the other source first, so that a change made by the failed run would be seen.
    act.set(ActSourceKind::Websocket, true);
    EXPECT_EQ(run({200ms, 20ms, nullptr}), SourceRun::Unavailable);
    EXPECT_EQ(act.snapshot().active_source, ActSourceKind::Websocket) << "runtime untouched without a folder";

    fs::path log = logs / "Network_1.log";
    append(log, RAID_ZONE);
    // Counted on the runtime's thread and read on this one.
    std::atomic<int> ticks = 0;
    std::int64_t fake_now = 0;
    // A window long enough for several ticks also on a starved machine.
    EXPECT_EQ(run({1'000ms, 20ms, [&] { return fake_now += 1'000, ++ticks, fake_now; }}), SourceRun::Finished);
    // A window of 1'000 ms at steps of 20 ms has room for about fifty ticks; asking for five
    // leaves a wide margin for a slow machine.
    EXPECT_GE(ticks.load(), 5);
    EXPECT_EQ(act.snapshot().active_source, ActSourceKind::File);
    EXPECT_FALSE(act.snapshot().ws_connected);

    // The next window carries on from where this one stopped.
    append(log, HIT);
    // The hit was written between the two windows and must be found from the stored offset. The
    // invented clock gains one second per call, so the few calls of this short window stay below
    // the 25 s that would end the fight.
    EXPECT_EQ(run({100ms, 20ms, [&] { return fake_now += 1'000; }}), SourceRun::Finished);
    EXPECT_EQ(names(), std::vector<std::string>{STARTED});
    EXPECT_EQ(seen[0].payload["zone_name"], "The Raid");
}

}  // namespace
}  // namespace tarvio::game
