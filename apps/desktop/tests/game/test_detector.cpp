/*
 * Feeds combat-log lines and clock values to the combat detector and compares each answer with the
 * segment event expected, then checks how such events become JSON payloads. Time is passed in as
 * plain milliseconds, so long quiet spells are tested to the millisecond without waiting. Within a
 * script one detector carries its state from step to step: zone lines set the zone, activity opens
 * a segment, and a zone line, a director command, the combat flag or silence closes it. A separate
 * test holds the compiled director table against the JSON file it shares with the interface.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "commands/combat_detector/combat_detector.hpp"
#include "commands/combat_detector/director_commands.hpp"
#include "commands/sources/segment_events.hpp"

namespace tarvio::game {
namespace {

using Kind = DetectorEvent::Kind;
using Zone = std::optional<std::string>;

// Zone 3C2 is one the detector excludes, so activity there opens no segment; 4F3 in the next
// constant is an ordinary zone. The id stands in field 2 and the name in field 3, counted from 0.
constexpr const char* TOWN = "01|2024-01-01T00:00:00.0000000+00:00|3C2|Some Town|x";
constexpr const char* RAID = "01|2024-01-01T00:00:00.0000000+00:00|4F3|The Raid|x";
constexpr const char* HIT = "21|2024-01-01T00:00:01.0000000+00:00|10FF|Me|1|Skill";

// One step of a script: a line fed (or a tick when the line is null) at a time, and the answer.
struct Step {
    const char* line;
    // The one clock the detector is given; it is independent of the timestamp written in the line.
    std::int64_t now_ms;
    std::optional<DetectorEvent> expected;
};

// Every script begins with a fresh detector, so the scripts cannot influence each other, while the
// steps inside one build on each other.
void run_script(const char* name, const std::vector<Step>& steps) {
    CombatDetector detector;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        std::optional<DetectorEvent> got = step.line ? detector.feed_line(step.line, step.now_ms)
                                                     : detector.tick(step.now_ms);
        EXPECT_EQ(got, step.expected) << name << ", step " << i;
        // The rule checked after each step: a time of last activity exists exactly while a segment
        // is open. It must be set on opening and cleared on every way of ending.
        EXPECT_EQ(detector.in_combat(), detector.last_activity_ms().has_value()) << name << ", step " << i;
    }
}

std::optional<DetectorEvent> started(Zone id, Zone name) { return DetectorEvent::started(id, name); }
// The outcome is left out for segments ended by silence, a zone change or the combat flag; a wipe
// or clear command supplies one.
std::optional<DetectorEvent> ended(Zone id, Zone name, Zone outcome = std::nullopt) {
    return DetectorEvent::ended(id, name, outcome);
}
const std::optional<DetectorEvent> nothing;

TEST(Detector, LineRules) {
    // The second zone line writes the id as " 3c2 ", so it must be trimmed and compared without
    // regard to letter case to be recognised as excluded. The late tick shows that no segment was
    // opened quietly.
    run_script("excluded zone ignores activity, any letter case", {{TOWN, 0, nothing},
                                                                   {HIT, 1, nothing},
                                                                   {nullptr, 100'000, nothing},
                                                                   {"01|t| 3c2 |Lower Town|", 2, nothing},
                                                                   {"22|t|x", 3, nothing}});
    // The line of type 24 also counts as activity, but a segment is already open, so it prolongs
    // that one and sends nothing.
    run_script("activity before any zone opens a segment without a zone",
               {{HIT, 1'000, started(std::nullopt, std::nullopt)}, {"24|periodic", 2'000, nothing}});
    // The type must be the whole first field and be followed by a bar: "210" does not count as 21,
    // and a bare "21" is no activity. The tick at 60'000 would send an end if one of these lines
    // had opened a segment.
    run_script("malformed and other lines are ignored", {{"210|21|three-letter type", 0, nothing},
                                                         {"21 no bar at all", 0, nothing},
                                                         {"|21|", 0, nothing},
                                                         {"00|chat line", 0, nothing},
                                                         {"21", 0, nothing},
                                                         {"26|status", 0, nothing},
                                                         {nullptr, 60'000, nothing}});
    run_script("each activity type opens a segment", {{RAID, 0, nothing}, {"22|x", 5, started("4F3", "The Raid")}});
    // Blanks and the tab around the id are cut off, and a name made of blanks becomes an absent
    // name, not an empty string.
    run_script("zone pieces are trimmed; a blank name is none",
               {{"01|t|  4F3\t|   |rest|more", 0, nothing}, {"24|x", 1, started("4F3", std::nullopt)}});
    // "01|t|777" has no name field. Its id is not taken over, so the end event and the next start
    // still name The Raid, yet the line counts as a zone change for the open segment.
    run_script("short zone line keeps the zone but still ends the segment", {{RAID, 0, nothing},
                                                                             {HIT, 10, started("4F3", "The Raid")},
                                                                             {"01|t|777", 20, ended("4F3", "The Raid")},
                                                                             {HIT, 30, started("4F3", "The Raid")}});
}

TEST(Detector, ZoneChangeDuringAFightEndsItWithTheNewZone) {
    // The end event carries the zone just entered, 3C2, not the one fought in. That zone is
    // excluded, so the hit at 100'001 opens nothing.
    run_script("zone change", {{RAID, 0, nothing},
                               {HIT, 1'000, started("4F3", "The Raid")},
                               {HIT, 2'000, nothing},
                               {TOWN, 3'000, ended("3C2", "Some Town")},
                               {nullptr, 100'000, nothing},
                               {HIT, 100'001, nothing}});
}

TEST(Detector, QuietEndAt25000Ms) {
    // The last activity at 1'000 plus 25'000 gives 26'000. One millisecond earlier the segment is
    // still open, and the tick at 60'000 must not end it a second time.
    run_script("boundary", {{HIT, 1'000, started(std::nullopt, std::nullopt)},
                            {nullptr, 25'999, nothing},
                            {nullptr, 26'000, ended(std::nullopt, std::nullopt)},
                            {nullptr, 60'000, nothing}});
    // Silence counts from the latest activity, not from the start of the segment: 20'000 plus
    // 25'000 gives 45'000.
    run_script("activity 20 s apart keeps one segment", {{RAID, 0, nothing},
                                                         {HIT, 0, started("4F3", "The Raid")},
                                                         {HIT, 20'000, nothing},
                                                         {nullptr, 44'999, nothing},
                                                         {nullptr, 45'000, ended("4F3", "The Raid")}});
    // The smallest 64-bit number minus 50'000 does not fit into 64 bits, so the elapsed time has
    // to be found without that overflow, and a clock behind the last activity counts as no time
    // passed.
    run_script("clock going backwards ends nothing",
               {{HIT, 50'000, started(std::nullopt, std::nullopt)},
                {nullptr, 0, nothing},
                {nullptr, std::numeric_limits<std::int64_t>::min(), nothing},
                {nullptr, std::numeric_limits<std::int64_t>::max(), ended(std::nullopt, std::nullopt)}});
}

// A director line as the combat-log tool writes it: the command in field 3.
std::string director(std::string_view command) {
    return "33|2024-01-01T00:00:10.0000000+00:00|80037569|" + std::string(command) + "|00|00|00|00|0123456789abcdef";
}

// The combat-log tool's combat flag: in combat (field 2) and changed (field 4).
std::string combat_flag(std::string_view in_combat, std::string_view changed) {
    // Both values are written twice, the state into fields 2 and 3 and the change into 4 and 5,
    // counted from 0.
    return "260|2024-01-01T00:00:10.0000000+00:00|" + std::string(in_combat) + "|" + std::string(in_combat) + "|" +
           std::string(changed) + "|" + std::string(changed) + "|0123456789abcdef";
}

// The log's own word on where a pull ended, as the interface's log parser reads it.
TEST(Detector, PullEndsWhereTheLogSaysSo) {
    // Each line is tried on a segment open in The Raid. A wipe or clear command brings an outcome,
    // while the combat flag ends the segment without one. White space is cut from the command
    // including the no-break space U+00A0, but U+0085 stays, so that command matches nothing.
    // `outcome` has a meaning only when `ends` is true.
    struct Case {
        std::string name;
        std::string line;
        Zone outcome;      // of the segment the line ends
        bool ends = true;  // false: the open segment goes on
    } cases[] = {
        {"wipe, fade out", director("40000005"), "wipe"},
        {"wipe, legacy", director("40000010"), "wipe"},
        {"clear", director("40000002"), "clear"},
        {"clear, second command", director("40000003"), "clear"},
        {"blanks around the command", director(" 40000005 "), "wipe"},
        {"blanks and no-break spaces are trimmed", director(" \u00A040000003\t"), "clear"},
        {"a next-line character is not white space to the parser", director("\u008540000005"), std::nullopt, false},
        {"commence", director("40000001"), std::nullopt, false},
        {"recommence", director("40000006"), std::nullopt, false},
        {"fade in in capitals", director("4000000F"), std::nullopt, false},
        {"a command outside the table", director("8000000A"), std::nullopt, false},
        {"an empty command", director(""), std::nullopt, false},
        {"a director line without its command", "33|2024-01-01T00:00:10.0000000+00:00|80037569", std::nullopt, false},
        {"a type of three digits is not a director line", "330|t|80037569|40000005", std::nullopt, false},
        {"combat off", combat_flag("0", "1"), std::nullopt},
        {"combat flag other than on is off", combat_flag("2", "1"), std::nullopt},
        {"the last field may end the line", "260|t|0|0|1", std::nullopt},
        {"combat on ends nothing and opens nothing", combat_flag("1", "1"), std::nullopt, false},
        {"combat off without the changed flag", combat_flag("0", "0"), std::nullopt, false},
        {"a combat flag line without its changed field", "260|2024-01-01T00:00:10.0000000+00:00|0|0", std::nullopt,
         false},
        {"a type of two digits is not the combat flag", "26|t|0|0|1|1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A line that ends nothing must give no event at all, so the second branch is an empty
        // optional and not an end without an outcome.
        const std::optional<DetectorEvent> answer = c.ends ? ended("4F3", "The Raid", c.outcome)
                                                           : std::optional<DetectorEvent>();
        // The hit at 2'500 is the latest activity whether the line ended the segment or not, so in
        // both cases silence ends the open one at 2'500 plus 25'000, which is 27'500.
        run_script(c.name.c_str(), {{RAID, 0, nothing},
                                    {HIT, 1'000, started("4F3", "The Raid")},
                                    {c.line.c_str(), 2'000, answer},
                                    // The next action opens a new segment at once, or the open one goes on.
                                    {HIT, 2'500, c.ends ? started("4F3", "The Raid") : nothing},
                                    {nullptr, 27'499, nothing},
                                    {nullptr, 27'500, ended("4F3", "The Raid")}});
        // With no segment open, the same line ends nothing and opens nothing, also where
        // activity counts for nothing.
        run_script(c.name.c_str(), {{RAID, 0, nothing}, {c.line.c_str(), 1'000, nothing}, {nullptr, 60'000, nothing}});
        // In the excluded town the hit opens no segment, so even a wipe or clear command has
        // nothing to end.
        run_script(c.name.c_str(), {{TOWN, 0, nothing}, {HIT, 500, nothing}, {c.line.c_str(), 1'000, nothing}});
    }
}

// The detector's table is compiled from the file the interface's log parser imports.
TEST(Detector, DirectorTableIsTheSharedFile) {
    // The path is fixed when the test is built, so the source tree must still be there when it
    // runs.
    std::ifstream file(TARVIO_SOURCE_DIR "/ui/src/lib/actlog/directorCommands.json");
    ASSERT_TRUE(file) << "the shared director table";
    std::stringstream text;
    text << file.rdbuf();
    const Json shared = Json::parse(text.str());
    std::vector<std::pair<std::string, std::string>> expected, compiled;
    for (const Json& entry : shared["commands"]) {
        // An entry without "ends" is read as "none", the same word the compiled side uses below
        // for a command that has no outcome. Both sides must use one word for the comparison to
        // work.
        expected.emplace_back(entry["command"].get<std::string>(), entry.value("ends", "none"));
    }
    for (const DirectorCommand& entry : director_commands()) {
        compiled.emplace_back(std::string(entry.command), std::string(pull_end_outcome(entry.ends).value_or("none")));
    }
    // Compared as ordered lists, so a missing, doubled or moved entry fails too, not just a
    // changed one.
    EXPECT_EQ(compiled, expected);
}

TEST(Detector, LearnZoneTakesOnlyTheZone) {
    CombatDetector detector;
    // An activity line opens no segment here, whereas the same line passed to `feed_line` below
    // does.
    detector.learn_zone(HIT);
    EXPECT_FALSE(detector.in_combat());
    detector.learn_zone(RAID);
    EXPECT_EQ(detector.zone_id(), "4F3");
    ASSERT_TRUE(detector.feed_line(HIT, 0));
    detector.learn_zone(TOWN);  // no end, no clearing of the open segment
    // The town is an excluded zone and would end the segment if it came through `feed_line`. Here
    // the zone changes and the fight stays open.
    EXPECT_TRUE(detector.in_combat());
    EXPECT_EQ(detector.zone_name(), "Some Town");
}

TEST(SegmentEvents, PayloadsCarryEveryKeyInOrder) {
    EventHub hub;
    std::vector<std::pair<std::string, Json>> seen;
    hub.set_sink([&](const std::string& name, const Json& payload) { seen.emplace_back(name, payload); });
    // The payload's time is the current one in whole seconds, so it cannot be known beforehand; it
    // is held between readings taken before and after the events are sent.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
    emit_detector_event(hub, DetectorEvent::started("4F3", std::nullopt));
    emit_detector_event(hub, DetectorEvent::ended(std::nullopt, "Map", "win", 7));
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "session-segment-started");
    std::int64_t at = seen[0].second["at_epoch"].get<std::int64_t>();
    EXPECT_TRUE(at >= before && at <= after);
    // The dumped text is compared, which fixes the order of the keys, the null for the missing
    // name and the absence of any further key in a start event.
    EXPECT_EQ(seen[0].second.dump(), R"({"zone_id":"4F3","zone_name":null,"at_epoch":)" + std::to_string(at) + "}");
    EXPECT_EQ(seen[1].first, "session-segment-ended");
    // Each event takes its own time, so the second value is read anew; the clock may have moved to
    // the next second between the two.
    at = seen[1].second["at_epoch"].get<std::int64_t>();
    EXPECT_EQ(seen[1].second.dump(), R"({"zone_id":null,"zone_name":"Map","at_epoch":)" + std::to_string(at) +
                                         R"(,"outcome":"win","index":7})");
    emit_detector_event(hub, DetectorEvent::ended("1", "Z"));
    EXPECT_EQ(seen[2].second["outcome"], nullptr);
    EXPECT_EQ(seen[2].second["index"], nullptr);
}

}  // namespace
}  // namespace tarvio::game
