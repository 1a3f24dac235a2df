// Splicing Matroska segments of one capture session into a clip, checked with the real ffprobe
// and ffmpeg on segments made by ffmpeg's segment muxer.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "commands/media/mkv_join.hpp"
#include "commands/record/save_buffer.hpp"
#include "commands/media/probe.hpp"
#include "record/fixtures/library/media_fixtures.hpp"

namespace tarvio {
namespace {
using namespace tarvio::testing;

// One encoder session of a lavfi picture at 10 frames a second, with a key frame every second,
// and a sine tone at the given bit rate, written as the output arguments say.
void encode_test_session(const std::string& picture, double seconds, const std::string& audio_bit_rate,
                         const std::vector<std::string>& output) {
    std::vector<std::string> args{"-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  picture + ":r=10",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=48000",
                                  "-t",
                                  std::to_string(seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-g",
                                  "10",
                                  "-c:a",
                                  "aac",
                                  "-b:a",
                                  audio_bit_rate};
    args.insert(args.end(), output.begin(), output.end());
    run_program("ffmpeg", args);
}

// Parts as the buffer recorder writes them: one encoder session cut at keyframes, each part's
// timestamps starting again at zero.
std::vector<fs::path> make_segments(const fs::path& folder, const std::string& size, double seconds) {
    fs::create_directories(folder);
    encode_test_session("testsrc2=s=" + size, seconds, "64k",
                        {"-f", "segment", "-segment_time", "1", "-segment_format", "matroska", "-reset_timestamps", "1",
                         (folder / "segment_%03d.mkv").string()});
    std::vector<fs::path> parts;
    for (const std::string& name : names_in(folder)) parts.push_back(folder / name);
    return parts;
}

struct Packets {
    std::map<int, std::vector<long long>> pts;  // by stream index, in file order
    std::size_t count() const {
        std::size_t total = 0;
        for (const auto& [stream, times] : pts) total += times.size();
        return total;
    }
};

Packets packets_of(const fs::path& file) {
    Packets packets;
    const std::string text = run_program(
        "ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts", "-of", "csv=p=0", file.string()});
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.pts[std::stoi(line.substr(0, comma))].push_back(std::stoll(line.substr(comma + 1)));
    }
    return packets;
}

std::string ffmpeg_errors(const std::vector<std::string>& args) {
    auto ffmpeg = find_program("ffmpeg");
    if (!ffmpeg) return "ffmpeg is not installed";
    auto run = run_captured(*ffmpeg, args, std::chrono::minutes(1));
    if (!run) return run.error();
    return run->stderr_text + (run->wait_status == 0 ? "" : "(failed)");
}

// What ffmpeg reports while it decodes the whole file: nothing for a sound one.
std::string decode_errors(const fs::path& file) {
    return ffmpeg_errors({"-v", "error", "-i", file.string(), "-f", "null", "-"});
}

// What ffmpeg reports while it seeks to a time of the file and decodes a picture there.
std::string seek_errors(const fs::path& file, double at) {
    return ffmpeg_errors(
        {"-v", "error", "-ss", std::to_string(at), "-i", file.string(), "-frames:v", "1", "-f", "null", "-"});
}

class MkvJoin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        parts_ = new std::vector<fs::path>(make_segments(*dir_ / "segments", "160x90", 4.3));
    }
    static void TearDownTestSuite() {
        delete parts_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::vector<fs::path>* parts_;
    TempDir work;
};
TempDir* MkvJoin::dir_ = nullptr;
std::vector<fs::path>* MkvJoin::parts_ = nullptr;

TEST_F(MkvJoin, SplicedSegmentsPlayAsOneClipOfTheirSummedLength) {
    const std::vector<fs::path>& parts = *parts_;
    ASSERT_GE(parts.size(), 4u);
    const fs::path out = work / "clip.mkv";
    std::optional<media::JoinedLengths> told;
    auto joined = media::join_matroska_parts(
        parts, out, {.while_joining = [&](const media::JoinedLengths& lengths) { told = lengths; }});
    ASSERT_TRUE(joined) << joined.error().message;
    ASSERT_TRUE(told);
    EXPECT_EQ(told->clip_secs, joined->clip_secs);
    EXPECT_EQ(told->first_part_secs, joined->first_part_secs);

    double summed = 0;
    Packets together;
    for (const fs::path& part : parts) {
        summed += probe_duration(part);
        for (const auto& [stream, times] : packets_of(part).pts) {
            together.pts[stream].insert(together.pts[stream].end(), times.begin(), times.end());
        }
    }
    const double length = probe_duration(out);
    EXPECT_NEAR(length, summed, 0.1);  // one video frame
    // The lengths answered are the ones a probe of the header reads.
    EXPECT_DOUBLE_EQ(joined->clip_secs, *media::probe_duration(out));
    EXPECT_DOUBLE_EQ(joined->first_part_secs, *media::probe_duration(parts.front()));

    const Packets spliced = packets_of(out);
    EXPECT_EQ(spliced.count(), together.count());
    ASSERT_EQ(spliced.pts.size(), 2u);
    for (const auto& [stream, times] : spliced.pts) {
        EXPECT_EQ(times.size(), together.pts[stream].size()) << "stream " << stream;
        for (std::size_t i = 1; i < times.size(); ++i) {
            ASSERT_LT(times[i - 1], times[i]) << "stream " << stream << " packet " << i;
        }
    }
    EXPECT_EQ(decode_errors(out), "");
    // Seeking goes through the rewritten cues and lands on a keyframe of a later part.
    EXPECT_EQ(seek_errors(out, 2.5), "");
}

TEST_F(MkvJoin, ASinglePartIsRewrittenWhole) {
    const fs::path out = work / "one.mkv";
    auto joined = media::join_matroska_parts({parts_->front()}, out);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_DOUBLE_EQ(joined->clip_secs, joined->first_part_secs);
    EXPECT_EQ(packets_of(out).pts, packets_of(parts_->front()).pts);
    EXPECT_EQ(decode_errors(out), "");
}

// A part cut before its first cluster, its segment then open-ended, holds no frames: it only
// moves the later parts on by its stated length.
TEST_F(MkvJoin, PartsWithoutClustersAddOnlyTheirLength) {
    const std::string bytes = read_file(parts_->at(1));
    const auto cluster_at = bytes.find("\x1F\x43\xB6\x75");
    const auto segment_at = bytes.find("\x18\x53\x80\x67");
    ASSERT_NE(cluster_at, std::string::npos);
    ASSERT_EQ(static_cast<unsigned char>(bytes[segment_at + 4]), 0x01u);  // an eight-byte size
    std::string empty = bytes.substr(0, cluster_at);
    empty.replace(segment_at + 4, 8, "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    std::vector<fs::path> parts{parts_->at(0)};
    for (int i = 0; i < 3; ++i) {
        parts.push_back(work / ("empty_" + std::to_string(i) + ".mkv"));
        write_file(parts.back(), empty);
    }
    parts.push_back(parts_->at(2));

    const fs::path out = work / "clip.mkv";
    auto joined = media::join_matroska_parts(parts, out);
    ASSERT_TRUE(joined) << joined.error().message;
    // Each empty part keeps the length its source stated.
    const double summed = *media::probe_duration(parts_->at(0)) + 3 * *media::probe_duration(parts_->at(1)) +
                          *media::probe_duration(parts_->at(2));
    EXPECT_NEAR(joined->clip_secs, summed, 0.001);
    EXPECT_EQ(packets_of(out).count(), packets_of(parts_->at(0)).count() + packets_of(parts_->at(2)).count());
    EXPECT_EQ(decode_errors(out), "");
}

// Parts written with a time scale of 2 ms play twice as long; the clip keeps their scale.
TEST_F(MkvJoin, KeepsThePartsTimeScale) {
    std::vector<fs::path> parts;
    double summed = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        std::string bytes = read_file(parts_->at(i));
        const std::string one_ms("\x2A\xD7\xB1\x83\x0F\x42\x40", 7);
        const auto scale_at = bytes.find(one_ms);
        ASSERT_NE(scale_at, std::string::npos);
        bytes.replace(scale_at, one_ms.size(), std::string("\x2A\xD7\xB1\x83\x1E\x84\x80", 7));
        parts.push_back(work / ("scaled_" + std::to_string(i) + ".mkv"));
        write_file(parts.back(), bytes);
        summed += probe_duration(parts.back());
    }
    ASSERT_NEAR(summed, 2 * (probe_duration(parts_->at(0)) + probe_duration(parts_->at(1))), 0.01);
    const fs::path out = work / "clip.mkv";
    auto joined = media::join_matroska_parts(parts, out);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_NEAR(probe_duration(out), summed, 0.01);
    EXPECT_NEAR(joined->clip_secs, summed, 0.01);
}

// One file of a single encoder session: a key frame every second, and clusters of the given
// length. Small frames and a low audio rate keep a cluster under the 4 KiB at which the muxer
// starts a new one on a key frame, so long clusters hold key frames inside them.
fs::path make_part(const fs::path& file, const std::string& picture, int cluster_ms) {
    fs::create_directories(file.parent_path());
    encode_test_session(picture, 4.5, "16k", {"-cluster_time_limit", std::to_string(cluster_ms), file.string()});
    return file;
}

// The first decoded picture's checksum at a time of the file (the first one for none).
std::string picture_at(const fs::path& file, std::optional<double> at = std::nullopt) {
    std::vector<std::string> args{"-v", "error"};
    if (at) args.insert(args.end(), {"-ss", std::to_string(*at)});
    args.insert(args.end(), {"-i", file.string(), "-map", "0:v:0", "-frames:v", "1", "-f", "framemd5", "-"});
    const std::string text = run_program("ffmpeg", args);
    return text.substr(text.rfind(',') + 1);
}

// A clip asked to begin inside its first part begins at that part's last key frame at or before
// the time, whether the key frame opens a cluster or lies inside one: the clip's time zero is
// that frame, and it holds every frame and sound of the parts from there on.
TEST_F(MkvJoin, ATrimmedClipBeginsAtTheLastKeyFrameAtOrBeforeItsStart) {
    struct Case {
        const char* shape;
        std::string picture;
        int cluster_ms;
        double start;
    };
    const Case cases[] = {
        {"key frames open clusters", "testsrc2=s=320x180", 500, 2.5},
        {"key frames inside clusters", "color=c=gray:s=64x64", 5000, 2.5},
        {"inside clusters, exactly on a key frame", "color=c=gray:s=64x64", 5000, -1},
        {"before the first key frame", "testsrc2=s=320x180", 500, -5},
        {"past the last key frame", "color=c=gray:s=64x64", 5000, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const fs::path part = make_part(work / "parts" / (std::to_string(c.cluster_ms) + ".mkv"), c.picture,
                                        c.cluster_ms);
        auto times = media::read_part_times(part);
        ASSERT_TRUE(times) << times.error();
        ASSERT_GE(times->key_frame_secs.size(), 4u);
        EXPECT_NEAR(times->length_secs, probe_duration(part), 0.001);
        const double start = c.start == -1 ? times->key_frame_secs[2] : c.start;
        double key = times->key_frame_secs.front();
        for (double k : times->key_frame_secs) key = k <= start ? k : key;

        const fs::path out = work / "trimmed.mkv";
        // The part twice: the second one follows the trimmed first whole.
        auto joined = media::join_matroska_parts({part, part}, out, {.first_part_start_secs = start});
        ASSERT_TRUE(joined) << joined.error().message;
        EXPECT_DOUBLE_EQ(joined->first_part_skipped_secs, key);
        EXPECT_NEAR(joined->clip_secs, 2 * times->length_secs - key, 0.002);
        EXPECT_DOUBLE_EQ(joined->clip_secs, probe_duration(out));

        // Every packet from the key frame on, moved to begin at zero; nothing before it.
        const long long key_ms = std::llround(key * 1000);
        const Packets source = packets_of(part);
        const Packets clip = packets_of(out);
        for (const auto& [stream, times_ms] : source.pts) {
            std::vector<long long> expected;
            for (long long t : times_ms) {
                if (t >= key_ms) expected.push_back(t - key_ms);
            }
            const std::vector<long long>& got = clip.pts.at(stream);
            ASSERT_GE(got.size(), expected.size()) << "stream " << stream;
            EXPECT_EQ(std::vector<long long>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                      expected)
                << "stream " << stream;
        }
        EXPECT_EQ(clip.pts.at(0).front(), 0);
        EXPECT_EQ(picture_at(out), picture_at(part, key));
        EXPECT_EQ(decode_errors(out), "");
        EXPECT_TRUE(media::check_seekable(out));
    }
}

// The segment still being written is trimmed from what is written of it.
TEST_F(MkvJoin, AnOpenPartIsTrimmedAtBothEnds) {
    const fs::path live = work / "live";
    LiveCapture capture(live, 30);
    ASSERT_TRUE(capture.child);
    ASSERT_TRUE(capture.wait_written("segment_000.mkv", 3.5));
    const fs::path open = work / "open.mkv";
    fs::copy_file(live / "segment_000.mkv", open);
    capture.stop();
    auto times = media::read_part_times(open, media::LastPart::Open);
    ASSERT_TRUE(times) << times.error();
    ASSERT_GE(times->key_frame_secs.size(), 2u);
    const fs::path out = work / "clip.mkv";
    auto joined = media::join_matroska_parts({open}, out,
                                             {.last = media::LastPart::Open, .first_part_start_secs = 2.2});
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_DOUBLE_EQ(joined->first_part_skipped_secs, times->key_frame_secs[1]);
    EXPECT_NEAR(joined->clip_secs, times->length_secs - times->key_frame_secs[1], 0.002);
    EXPECT_EQ(picture_at(out), picture_at(open, times->key_frame_secs[1]));
    EXPECT_EQ(decode_errors(out), "");

    // With an end, the clusters that begin after it stay out: the clip ends within a cluster
    // (a tenth of a second) and a frame after it.
    const double end = times->length_secs - 0.5;
    auto ended = media::join_matroska_parts(
        {open}, out, {.last = media::LastPart::Open, .first_part_start_secs = 2.2, .last_part_end_secs = end});
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_GE(ended->clip_secs, end - times->key_frame_secs[1]);
    EXPECT_LE(ended->clip_secs, end - times->key_frame_secs[1] + 0.2);
    EXPECT_NEAR(probe_duration(out), ended->clip_secs, 0.002);
    EXPECT_EQ(decode_errors(out), "");
}

// Damaged or foreign parts are refused before the output is opened, naming the part.
TEST_F(MkvJoin, RefusesPartsThatDoNotFit) {
    const std::string original = read_file(parts_->at(1));
    const auto cluster_at = original.find("\x1F\x43\xB6\x75");
    const auto duration_at = original.find("\x44\x89\x88");
    ASSERT_NE(cluster_at, std::string::npos);
    ASSERT_NE(duration_at, std::string::npos);
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"text", [](std::string) { return std::string("not a segment"); }, "it is not a Matroska file"},
        {"cut short", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }, "it is cut short"},
        {"unknown cluster size",
         [&](std::string bytes) {
             // Every size field of the given length set to all ones means "unknown".
             const auto lead = static_cast<unsigned char>(bytes[cluster_at + 4]);
             const int length = std::countl_zero(lead) + 1;
             bytes[cluster_at + 4] = static_cast<char>((0x100 >> length) * 2 - 1);
             for (int i = 1; i < length; ++i) bytes[cluster_at + 4 + i] = '\xFF';
             return bytes;
         },
         "has an unknown size"},
        // The Duration element becomes a Void of the same length.
        {"no duration",
         [&](std::string bytes) {
             bytes[duration_at] = '\xEC';
             return bytes;
         },
         "it does not state its duration"},
    };
    for (const Case& c : cases) {
        const fs::path damaged = work / "damaged.mkv";
        write_file(damaged, c.damage(original));
        const fs::path out = work / "out.mkv";
        bool told = false;
        auto joined = media::join_matroska_parts({parts_->at(0), damaged}, out,
                                                 {.while_joining = [&](const media::JoinedLengths&) { told = true; }});
        ASSERT_FALSE(joined) << c.what;
        EXPECT_FALSE(told) << c.what;
        EXPECT_TRUE(joined.error().message.starts_with("damaged.mkv: ")) << c.what << ": " << joined.error().message;
        EXPECT_NE(joined.error().message.find(c.reason), std::string::npos) << c.what << ": " << joined.error().message;
        EXPECT_EQ(joined.error().write_error, 0) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

// The segment a capture is still writing states no length and has no cues, and its last cluster
// may be cut where the writer is: the splice takes its complete clusters, measures them from
// their blocks and makes seek points of their key frames.
TEST_F(MkvJoin, AnOpenLastPartIsTakenUpToWhatIsWritten) {
    const fs::path live = work / "live";
    LiveCapture capture(live, 2);
    ASSERT_TRUE(capture.child);
    ASSERT_TRUE(capture.wait_written("segment_002.mkv", 1.2));
    const fs::path open = work / "open.mkv";
    const std::string snapshot = read_file(live / "segment_002.mkv");
    write_file(open, snapshot.substr(0, snapshot.size() - 100));  // the last cluster cut short
    capture.stop();
    EXPECT_FALSE(media::join_matroska_parts({open}, work / "refused.mkv"));  // not as a finished part

    const std::vector<fs::path> parts{live / "segment_000.mkv", live / "segment_001.mkv", open};
    const fs::path out = work / "clip.mkv";
    auto joined = media::join_matroska_parts(parts, out, {.last = media::LastPart::Open});
    ASSERT_TRUE(joined) << joined.error().message;
    const double finished = probe_duration(parts[0]) + probe_duration(parts[1]);
    const double readable = last_frame_end(open);
    EXPECT_GT(readable, 1.0);
    EXPECT_GE(joined->clip_secs, finished + readable - 0.7);  // at most one cluster and a frame less
    EXPECT_LE(joined->clip_secs, finished + readable + 0.15);
    EXPECT_DOUBLE_EQ(joined->clip_secs, probe_duration(out));
    EXPECT_TRUE(media::check_seekable(out));
    EXPECT_EQ(decode_errors(out), "");
    EXPECT_EQ(seek_errors(out, finished + 0.3), "");

    // A segment only just begun holds no frame: it adds nothing, and alone it is no clip.
    const std::string begun = snapshot.substr(0, snapshot.find("\x1F\x43\xB6\x75"));
    write_file(open, begun);
    EXPECT_TRUE(media::holds_no_frames_yet(open));
    auto without = media::join_matroska_parts({parts[0], parts[1], open}, out, {.last = media::LastPart::Open});
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_NEAR(without->clip_secs, finished, 0.01);
    write_file(open, "");
    EXPECT_TRUE(media::holds_no_frames_yet(open));
    auto alone = media::join_matroska_parts({open}, out, {.last = media::LastPart::Open});
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().message, "open.mkv: it holds no frames yet");
    write_file(open, std::string(256 * 1024, 'x'));
    EXPECT_FALSE(media::holds_no_frames_yet(open));  // damaged, not begun
}

// A clip is kept only when a player can show and seek in it.
TEST_F(MkvJoin, ASeekableClipStatesItsLengthAndHasCues) {
    EXPECT_TRUE(media::check_seekable(parts_->front()));
    const fs::path streamed = work / "streamed.mkv";
    // Written to a pipe, the muxer cannot go back to add the cues.
    auto ffmpeg = find_program("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    auto run = run_captured("/bin/sh",
                            {"-c", "'" + ffmpeg->string() + "' -v error -i '" + parts_->front().string() +
                                       "' -c copy -f matroska pipe:1 > '" + streamed.string() + "'"},
                            std::chrono::minutes(1));
    ASSERT_TRUE(run && run->wait_status == 0);
    auto refused = media::check_seekable(streamed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "it has no seek index");
}

// Another picture size is another track: the splice refuses it and the clip is joined by ffmpeg.
TEST_F(MkvJoin, OtherTracksFallBackToTheFfmpegJoin) {
    const fs::path other = make_segments(work / "other", "320x180", 1.0).front();
    const fs::path folder = work / "clip";
    fs::create_directories(folder);
    fs::copy_file(parts_->at(0), folder / "part_0000.mkv");
    fs::copy_file(other, folder / "part_0001.mkv");

    auto refused = media::join_matroska_parts({folder / "part_0000.mkv", folder / "part_0001.mkv"}, folder / "x.mkv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "part_0001.mkv has other tracks than part_0000.mkv");

    auto joined = record::concat_segments(folder, {"part_0000.mkv", "part_0001.mkv"}, folder / "clip.mkv");
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_FALSE(joined->has_value());
    EXPECT_GT(probe_duration(folder / "clip.mkv"), 1.5);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"clip.mkv", "part_0000.mkv", "part_0001.mkv"}));
}

}  // namespace
}  // namespace tarvio
