/*
 * Pins down how JSON sent for a recording becomes a RecordingConfig: which forms are accepted,
 * what fills the gaps, and the exact error text when a value is refused. Each test parses literal
 * JSON, hands it to read_recording_config and checks either the config or the error that comes
 * back. An object is matched by key and an array by position, and both fall back on the same
 * defaults. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "commands/record/config.hpp"

using tarvio::Json;
using tarvio::record::read_recording_config;
using tarvio::record::RecordingConfig;
using tarvio::record::RecordingVideoScale;
using tarvio::record::RecordingVideoSourceKind;

namespace {

// The whole set of defaults in one place, so a default changed in the reader must be changed here
// too. EXPECT rather than ASSERT lets one run report every field that differs.
void expect_defaults(const RecordingConfig& config) {
    EXPECT_FALSE(config.output_dir.has_value());
    EXPECT_EQ(config.framerate, 60u);
    EXPECT_TRUE(config.capture_cursor);
    EXPECT_EQ(config.video_source_kind, RecordingVideoSourceKind::Monitor);
    EXPECT_FALSE(config.video_source_id.has_value());
    EXPECT_TRUE(config.audio_sources.empty());
    EXPECT_EQ(config.segment_duration_secs, 300u);
    EXPECT_EQ(config.video_scale, RecordingVideoScale::Source);
    EXPECT_EQ(config.crf, 23);
    EXPECT_EQ(config.encoder_preset, "ultrafast");
    EXPECT_EQ(config.audio_bitrate_kbps, 192u);
    EXPECT_FALSE(config.buffer_mode);
    EXPECT_EQ(config.buffer_retention_secs, 300u);
}

TEST(RecordingConfigReader, EmptyFormsGiveTheDefaults) {
    // Inputs that carry no usable setting. Keys are case-sensitive, so "Framerate" counts as
    // unknown and its text value raises no type error. An output_dir of nothing but blanks means
    // not set, in the object form and in the array form alike, instead of failing the absolute
    // path check.
    for (const char* text : {"null", "{}", "[]", R"({"bitrate": 5000, "Framerate": "x"})", R"({"output_dir": ""})",
                             R"({"output_dir": "  \t "})", R"([" "])"}) {
        SCOPED_TRACE(text);
        auto config = read_recording_config(Json::parse(text));
        // ASSERT stops here on a refusal, so the dereference below is not reached without a
        // config. The streamed error() is evaluated only when the assertion fails.
        ASSERT_TRUE(config.has_value()) << config.error();
        expect_defaults(*config);
    }
}

TEST(RecordingConfigReader, ObjectFormKeepsValuesAsSent) {
    // Nothing is trimmed, clamped or deduplicated: the trailing space in the path, a framerate of
    // 0, the empty and repeated audio sources and the capital in "Fast" all survive.
    auto config = read_recording_config(Json::parse(R"({
        "output_dir": "/data/rec ", "framerate": 0, "capture_cursor": false,
        "video_source_kind": {"window": null}, "video_source_id": "  ", "audio_sources": ["b", "", "b"],
        "segment_duration_secs": 10, "video_scale": "r720", "crf": 5, "encoder_preset": "Fast",
        "audio_bitrate_kbps": 4294967295, "buffer_mode": true, "buffer_retention_secs": 1})"));
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->output_dir, "/data/rec ");
    EXPECT_EQ(config->framerate, 0u);
    EXPECT_FALSE(config->capture_cursor);
    // A map with one key and a null value is the second spelling of a variant, equal to the plain
    // string "window".
    EXPECT_EQ(config->video_source_kind, RecordingVideoSourceKind::Window);
    // A blank id stays as sent, unlike a blank output_dir, which reads as not set.
    EXPECT_EQ(config->video_source_id, "  ");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(config->audio_sources, (std::vector<std::string>{"b", "", "b"}));
    EXPECT_EQ(config->segment_duration_secs, 10u);
    EXPECT_EQ(config->video_scale, RecordingVideoScale::R720);
    EXPECT_EQ(config->crf, 5);
    EXPECT_EQ(config->encoder_preset, "Fast");
    // 4294967295 is 2^32 - 1, the largest u32. One more is refused in RefusedValuesNameTheFailure.
    EXPECT_EQ(config->audio_bitrate_kbps, 4294967295u);
    EXPECT_TRUE(config->buffer_mode);
    EXPECT_EQ(config->buffer_retention_secs, 1u);
}

TEST(RecordingConfigReader, PartialObjectAndArrayFillTheRestWithDefaults) {
    auto buffered = read_recording_config(Json::parse(R"({"buffer_mode": true})"));
    ASSERT_TRUE(buffered.has_value());
    EXPECT_TRUE(buffered->buffer_mode);
    EXPECT_EQ(buffered->buffer_retention_secs, 300u);

    // Array elements are taken in field order, the order expect_defaults lists them in. Six of the
    // thirteen are given here, with null in fifth place for no source id, and the other seven keep
    // their defaults.
    auto array = read_recording_config(Json::parse(R"(["/x", 30, false, "region", null, ["mic"]])"));
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->output_dir, "/x");
    EXPECT_EQ(array->framerate, 30u);
    EXPECT_FALSE(array->capture_cursor);
    EXPECT_EQ(array->video_source_kind, RecordingVideoSourceKind::Region);
    EXPECT_FALSE(array->video_source_id.has_value());
    EXPECT_EQ(array->audio_sources, std::vector<std::string>{"mic"});
    EXPECT_EQ(array->segment_duration_secs, 300u);
    EXPECT_EQ(array->encoder_preset, "ultrafast");

    // All thirteen positions are filled. Checking the eighth and the last shows a shift in the
    // order: with one field too many or too few before them, r480 and 45 would land on other
    // fields.
    auto full = read_recording_config(
        Json::parse(R"(["/x", 1, true, "portal", "id", [], 31, "r480", 12, "slow", 64, true, 45])"));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->video_scale, RecordingVideoScale::R480);
    EXPECT_EQ(full->buffer_retention_secs, 45u);
}

TEST(RecordingConfigReader, EnumerationForms) {
    struct Case {
        const char* json;
        RecordingVideoSourceKind kind;
        RecordingVideoScale scale;
    };
    // The string and the map spelling, mixed across both enumerations. Window, r720 and r480 are
    // read in the tests above, so together the tests cover the variants that the error texts below
    // list.
    const Case cases[] = {
        {R"({"video_source_kind": "monitor", "video_scale": "source"})", RecordingVideoSourceKind::Monitor,
         RecordingVideoScale::Source},
        {R"({"video_source_kind": "portal", "video_scale": {"r1440": null}})", RecordingVideoSourceKind::Portal,
         RecordingVideoScale::R1440},
        {R"({"video_source_kind": {"region": null}, "video_scale": "r1080"})", RecordingVideoSourceKind::Region,
         RecordingVideoScale::R1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto config = read_recording_config(Json::parse(c.json));
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(config->video_source_kind, c.kind);
        EXPECT_EQ(config->video_scale, c.scale);
    }
    EXPECT_EQ(tarvio::record::video_scale_size(RecordingVideoScale::R720), std::pair(1280u, 720u));
    // 480 lines at 16:9 come to a width of 853.3, and the expected width is the even number above
    // it.
    EXPECT_EQ(tarvio::record::video_scale_size(RecordingVideoScale::R480), std::pair(854u, 480u));
    // Source stands for no fixed size, so the result is empty and callers must test it before
    // reading a width.
    EXPECT_FALSE(tarvio::record::video_scale_size(RecordingVideoScale::Source));
    EXPECT_EQ(tarvio::record::video_source_kind_text(RecordingVideoSourceKind::Region), "region");
}

TEST(RecordingConfigReader, RefusedValuesNameTheFailure) {
    struct Case {
        const char* json;
        const char* message;
    };
    // A wrong JSON kind gives "invalid type", and the right kind outside its limits gives "invalid
    // value": crf 300 is above 255, and 4294967296 is 2^32. A path with a leading space is not
    // absolute, because it is not trimmed first. Null is refused for output_dir although it means
    // none for video_source_id. The long array has fourteen elements, one more than there are
    // fields.
    const Case cases[] = {
        {R"("monitor")", R"(invalid type: string "monitor", expected struct RecordingConfig)"},
        {"5", "invalid type: integer `5`, expected struct RecordingConfig"},
        {R"({"output_dir": null})", "invalid type: null, expected a string"},
        {R"({"output_dir": "recordings"})",
         R"(invalid value: string "recordings", expected an absolute path for output_dir)"},
        {R"({"output_dir": " /data"})", R"(invalid value: string " /data", expected an absolute path for output_dir)"},
        {R"({"encoder_preset": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"video_source_id": 7})", "invalid type: integer `7`, expected a string"},
        {R"({"capture_cursor": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"audio_sources": "mic"})", R"(invalid type: string "mic", expected a sequence)"},
        {R"({"audio_sources": ["mic", null]})", "invalid type: null, expected a string"},
        {R"({"crf": 300})", "invalid value: integer `300`, expected u8"},
        {R"({"crf": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"framerate": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"framerate": 1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"framerate": "60"})", R"(invalid type: string "60", expected u32)"},
        {R"({"video_scale": "R720"})",
         "unknown variant `R720`, expected one of `source`, `r1440`, `r1080`, `r720`, `r480`"},
        {R"({"video_source_kind": "screen"})",
         "unknown variant `screen`, expected one of `monitor`, `window`, `portal`, `region`"},
        {R"({"video_source_kind": {}})", "invalid value: map, expected map with a single key"},
        {R"({"video_source_kind": {"window": null, "monitor": null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"video_source_kind": {"window": 1}})", "invalid type: integer `1`, expected null"},
        {R"({"video_source_kind": 0})", "invalid type: integer `0`, expected string or map"},
        {R"(["/x", 60, true, "monitor", null, [], 300, "source", 23, "fast", 192, false, 300, 1])",
         "invalid length 14, expected fewer elements in array"},
        {R"(["/x", "60"])", R"(invalid type: string "60", expected u32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto config = read_recording_config(Json::parse(c.json));
        ASSERT_FALSE(config.has_value());
        // The whole message is compared, so a change of wording, quotes or backticks in the reader
        // breaks the row.
        EXPECT_EQ(config.error(), c.message);
    }
}

}  // namespace
