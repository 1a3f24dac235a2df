/*
 * Keeps the current zone and at most one open fight segment, and turns log lines and clock ticks
 * into start and end events. feed_line sorts a line by its type field: activity lines may open a
 * segment, while zone changes, director commands and combat flags go through end_pull, which
 * answers only when a segment is open. tick closes a segment that has gone quiet. The state is
 * plain members without a lock, and the time comes from the caller, so lines must be fed in log
 * order.
 */
#include "commands/combat_detector/combat_detector.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "commands/combat_detector/director_commands.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

// Keep the array size in step with the list: with fewer entries the remaining ones become empty
// views, and a blank zone id would then count as excluded.
constexpr std::array<std::string_view, 19> EXCLUDED_ZONE_IDS = {
    "80",  "81",  "82",  "83",  "84",  "85",  "90",  "9C",  "1A2", "1A3",
    "1DE", "274", "27B", "333", "334", "3C2", "3C3", "4A1", "4A2",
};

// Splits at '|' into at most `limit` pieces; the last piece keeps the rest.
std::vector<std::string_view> split_pipes(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> pieces;
    // One place is held back for the rest of the text: with limit 4, "a|b|c|d|e" gives "a", "b",
    // "c" and "d|e". Empty text still gives one empty piece.
    while (pieces.size() + 1 < limit) {
        std::size_t bar = text.find('|');
        if (bar == std::string_view::npos) break;
        pieces.push_back(text.substr(0, bar));
        text.remove_prefix(bar + 1);
    }
    pieces.push_back(text);
    return pieces;
}

std::optional<std::string> trimmed_or_none(std::string_view piece) {
    std::string text = trim_unicode(piece);
    if (text.empty()) return std::nullopt;
    return text;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Overflow needs operands of opposite sign, so the sign of b tells the direction: subtracting
    // a negative b can only pass the maximum, subtracting a positive one the minimum.
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// Field `n` of a line (field 0 is its type), or none when the line ends before it.
std::optional<std::string_view> field_at(std::string_view line, std::size_t n) {
    // Each pass drops one field and its bar. For "260|t|0|x|1", n = 4 leaves "1" and n = 5 gives
    // none; a field that is present but blank comes back as an empty view, not none.
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) return std::nullopt;
        line.remove_prefix(bar + 1);
    }
    return line.substr(0, line.find('|'));
}

// White space as the interface's log parser trims it (JavaScript's String.prototype.trim):
// it differs from Unicode's White_Space in U+FEFF (trimmed) and U+0085 (kept).
constexpr std::string_view PARSER_SPACES[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u00A0", "\u1680", "\u2000",
    "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
    "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF",
};

std::string_view trim_as_the_parser(std::string_view text) {
    auto strip = [&](bool front) {
        for (std::string_view space : PARSER_SPACES) {
            if (front ? text.starts_with(space) : text.ends_with(space)) {
                // Removes the whole UTF-8 sequence, which is up to three bytes here, so a
                // character is never cut in half.
                front ? text.remove_prefix(space.size()) : text.remove_suffix(space.size());
                return true;
            }
        }
        return false;
    };
    while (strip(true)) {
    }
    while (strip(false)) {
    }
    return text;
}

}  // namespace

DetectorEvent DetectorEvent::started(std::optional<std::string> zone_id, std::optional<std::string> zone_name) {
    return DetectorEvent{Kind::Started, std::move(zone_id), std::move(zone_name), std::nullopt, std::nullopt};
}

DetectorEvent DetectorEvent::ended(std::optional<std::string> zone_id, std::optional<std::string> zone_name,
                                   std::optional<std::string> outcome, std::optional<std::int32_t> index) {
    return DetectorEvent{Kind::Ended, std::move(zone_id), std::move(zone_name), std::move(outcome), index};
}

bool is_excluded_zone_id(std::string_view zone_id) {
    // The comparison is on text, not on the number, so the id must be trimmed first and a form
    // with leading zeros such as "080" does not match "80".
    std::string id = trim_unicode(zone_id);
    return std::any_of(EXCLUDED_ZONE_IDS.begin(), EXCLUDED_ZONE_IDS.end(),
                       [&](std::string_view excluded) { return equals_ignoring_ascii_case(id, excluded); });
}

bool CombatDetector::take_zone(std::string_view after_type) {
    // The pieces are time, id, name and the rest: "t|1A2|Name|x" gives id "1A2" and name "Name".
    // With fewer than three pieces the old zone stays, whereas a blank id or name replaces the old
    // one with none.
    std::vector<std::string_view> pieces = split_pipes(after_type, 4);
    if (pieces.size() < 3) return false;
    zone_id_ = trimmed_or_none(pieces[1]);
    zone_name_ = trimmed_or_none(pieces[2]);
    return true;
}

bool CombatDetector::in_excluded_zone() const { return zone_id_ && is_excluded_zone_id(*zone_id_); }

// Expects an open segment; end_pull and tick check that before they call it.
DetectorEvent CombatDetector::close_segment(std::optional<std::string_view> outcome) {
    in_combat_ = false;
    last_activity_ms_.reset();
    return DetectorEvent::ended(zone_id_, zone_name_, outcome ? std::optional<std::string>(*outcome) : std::nullopt);
}

std::optional<DetectorEvent> CombatDetector::end_pull(std::optional<std::string_view> outcome) {
    if (!in_combat_) return std::nullopt;
    return close_segment(outcome);
}

std::optional<DetectorEvent> CombatDetector::activity(std::int64_t now_ms) {
    if (in_excluded_zone()) return std::nullopt;
    // Refreshed on every counted line, also while a segment is open, because tick measures the
    // quiet time from here.
    last_activity_ms_ = now_ms;
    if (in_combat_) return std::nullopt;
    in_combat_ = true;
    return DetectorEvent::started(zone_id_, zone_name_);
}

std::optional<DetectorEvent> CombatDetector::director_command(std::string_view line) {
    std::optional<std::string_view> command = field_at(line, 3);
    if (!command) return std::nullopt;
    // An unknown command and one that ends nothing both come back as None, so the segment stays
    // open for them.
    PullEnd end = director_pull_end(trim_as_the_parser(*command));
    if (end == PullEnd::None) return std::nullopt;
    return end_pull(pull_end_outcome(end));
}

std::optional<DetectorEvent> CombatDetector::combat_flag(std::string_view line) {
    // Field 4 says the combat-log tool's flag changed; field 2 anything but "1" is combat off.
    if (field_at(line, 4) != "1" || field_at(line, 2) == "1") return std::nullopt;
    return end_pull(std::nullopt);
}

std::optional<DetectorEvent> CombatDetector::feed_line(std::string_view line, std::int64_t now_ms) {
    std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::string_view type = line.substr(0, bar);
    if (type == "01") {
        take_zone(line.substr(bar + 1));
        // Runs whatever take_zone returned: a zone line too short to name a zone still ends the
        // pull.
        return end_pull(std::nullopt);
    }
    if (type == "21" || type == "22" || type == "24") return activity(now_ms);
    if (type == "33") return director_command(line);
    if (type == "260") return combat_flag(line);
    return std::nullopt;
}

std::optional<DetectorEvent> CombatDetector::tick(std::int64_t now_ms) {
    if (!in_combat_ || !last_activity_ms_) return std::nullopt;
    // With the last activity at 100,000, a tick at 124,999 leaves the segment open and one at
    // 125,000 closes it. If the clock steps back the difference is negative and the segment stays
    // open.
    if (saturating_sub(now_ms, *last_activity_ms_) < SEGMENT_QUIET_END_MS) return std::nullopt;
    return close_segment(std::nullopt);
}

void CombatDetector::learn_zone(std::string_view line) {
    // The three characters skipped are "01|", so take_zone gets the same text as it does from
    // feed_line.
    if (line.starts_with("01|")) take_zone(line.substr(3));
}

}  // namespace tarvio::game
