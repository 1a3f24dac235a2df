#include "commands/media/mkv_join.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commands/media/file_copy.hpp"
#include "commands/media/file_mapping.hpp"
#include "commands/media/mkv_elements.hpp"
#include "commands/media/mkv_trim.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::media {
namespace fs = std::filesystem;

namespace {

using namespace mkv;

// A cluster as the joined file holds it: its new place and time, its blocks from its part.
struct PlacedCluster {
    const Part* part = nullptr;
    const ClusterSlice* slice = nullptr;
    std::uint64_t position = 0;
    std::string timecode;                                   // the rewritten Timecode element
    const std::vector<ClusterPiece>* own_pieces = nullptr;  // what to write instead of the part's range
};

// The joined file, laid out before a byte of it is written.
struct JoinPlan {
    std::string head;  // the EBML header, the segment's header, seek head, Info and Tracks
    std::vector<PlacedCluster> clusters;
    std::string cues;  // the whole Cues element; empty when no part has a seek point left
    JoinedLengths lengths;
};

// The parts as the join reads them. An open last part that holds no frame yet (its capture has
// just begun it) adds nothing and is taken off paths, unless it is the only one.
Result<std::vector<Part>> read_parts(std::vector<fs::path>& paths, const JoinOptions& options) {
    std::vector<Part> parts;
    parts.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const bool open = options.last == LastPart::Open && i + 1 == paths.size();
        auto part = read_part(paths[i], open ? LastPart::Open : LastPart::Finished,
                              open ? options.last_part_end_secs : std::nullopt);
        const bool nothing_yet = open && (part ? part->clusters.empty() : nothing_written_yet(paths[i]));
        if (nothing_yet && i > 0) {
            paths.pop_back();
            break;
        }
        const std::string name = path_text(paths[i].filename());
        if (nothing_yet) return fail(name + ": it holds no frames yet");
        if (!part) return fail(fmt::format("{}: {}", name, part.error()));
        parts.push_back(std::move(*part));
    }
    return parts;
}

Result<void> check_same_session(const std::vector<Part>& parts, const std::vector<fs::path>& paths) {
    const Part& first = parts.front();
    const std::string first_name = path_text(paths.front().filename());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const std::string name = path_text(paths[i].filename());
        if (part.doc_type != first.doc_type || part.timecode_scale != first.timecode_scale) {
            return fail(fmt::format("{} has another format or time scale than {}", name, first_name));
        }
        if (part.track_keys != first.track_keys)
            return fail(fmt::format("{} has other tracks than {}", name, first_name));
    }
    return {};
}

std::string seek_entry(std::uint32_t id, std::uint64_t position) {
    return element(kSeek, element(kSeekId, id_bytes(id)) + uint_element(kSeekPosition, position, 8));
}

std::string cue_point(const CueIn& cue, std::uint64_t time, std::uint64_t cluster_position,
                      std::optional<std::uint64_t> relative_position) {
    std::string positions = uint_element(kCueTrack, cue.track) + uint_element(kCueClusterPosition, cluster_position);
    if (relative_position) positions += uint_element(kCueRelativePosition, *relative_position);
    if (cue.duration) positions += uint_element(kCueDuration, *cue.duration);
    if (cue.block_number) positions += uint_element(kCueBlockNumber, *cue.block_number);
    return element(kCuePoint, uint_element(kCueTime, time) + element(kCueTrackPositions, positions));
}

// Where each part starts in the clip's ticks (where the one before it ends, in whole ticks), and
// where the clip ends. The clip's time zero is the first part's tick `skipped`.
struct PartOffsets {
    std::vector<std::int64_t> offsets;
    double end = 0;
};

PartOffsets part_offsets(const std::vector<Part>& parts, std::uint64_t skipped) {
    PartOffsets timeline{.end = -static_cast<double>(skipped)};
    for (const Part& part : parts) {
        timeline.offsets.push_back(std::llround(timeline.end));
        timeline.end = static_cast<double>(timeline.offsets.back()) + *part.duration;
    }
    return timeline;
}

// The head's elements before the first cluster, at positions from the segment's data. The seek
// head is as long whatever the positions it names, so it is laid out first.
struct HeadLayout {
    std::string info;
    std::uint64_t info_position = 0;
    std::uint64_t tracks_position = 0;
    std::uint64_t clusters_position = 0;
};

HeadLayout lay_out_head(const Part& first, double end) {
    HeadLayout layout;
    // The parts' scale travels with their ticks: without it a reader takes 1 ms per tick.
    layout.info = element(
        kInfo, uint_element(kTimecodeScale, first.timecode_scale) + first.info_kept + float_element(kDuration, end));
    layout.info_position = element(kSeekHead, seek_entry(kInfo, 0) + seek_entry(kTracks, 0) + seek_entry(kCues, 0))
                               .size();
    layout.tracks_position = layout.info_position + layout.info.size();
    layout.clusters_position = layout.tracks_position + first.tracks.size();
    return layout;
}

std::string seek_head(const HeadLayout& layout, std::uint64_t cues_position, bool has_cues) {
    std::string entries = seek_entry(kInfo, layout.info_position) + seek_entry(kTracks, layout.tracks_position);
    const std::string cues_entry = seek_entry(kCues, cues_position);
    if (has_cues) return element(kSeekHead, entries + cues_entry);
    // Same length as the Cues entry, so no position moves.
    std::string filler;
    put_id(filler, kVoid);
    put_varint(filler, cues_entry.size() - 2);
    filler.resize(cues_entry.size(), '\0');
    return element(kSeekHead, entries + filler);
}

std::string segment_head(const Part& first, const HeadLayout& layout, std::uint64_t cues_position,
                         const std::string& cues) {
    std::string head = first.ebml_header;
    put_id(head, kSegment);
    // An eight-byte size field, so the head's length never depends on the segment's size.
    put_varint(head, cues_position + cues.size(), 8);
    head += seek_head(layout, cues_position, !cues.empty());
    head += layout.info;
    head += first.tracks;
    return head;
}

// Places a part's clusters from position on, their times moved on by offset; a trimmed first part
// from the cluster it is entered at.
Result<void> place_clusters(const Part& part, std::int64_t offset, const TrimmedStart* trimmed, std::uint64_t& position,
                            std::vector<PlacedCluster>& placed) {
    const std::size_t first_cluster = trimmed ? trimmed->cluster_index : 0;
    for (std::size_t c = first_cluster; c < part.clusters.size(); ++c) {
        const bool entered = trimmed && c == first_cluster;
        const ClusterSlice& slice = entered ? trimmed->slice : part.clusters[c];
        const std::int64_t time = static_cast<std::int64_t>(slice.timecode) + offset;
        if (time < 0) return fail("a cluster begins before its key frame");
        PlacedCluster cluster{&part, &slice, position, uint_element(kTimecode, static_cast<std::uint64_t>(time)),
                              entered && trimmed->pieces ? &*trimmed->pieces : nullptr};
        position += 4 + 8 + cluster.timecode.size() + slice.rest_length;
        placed.push_back(std::move(cluster));
    }
    return {};
}

// Where a seek point lies in its placed cluster, from the cluster's data, when the block is still
// where the cue says.
std::optional<std::uint64_t> relative_position_in(const PlacedCluster& cluster, const CueIn& cue) {
    if (cluster.own_pieces) {
        // The entered cluster starts with its key frame; blocks after it may have moved.
        if (cue.time == cluster.slice->timecode) return cluster.timecode.size();
        return std::nullopt;
    }
    if (cue.relative_position && *cue.relative_position >= cluster.slice->prefix_length)
        return *cue.relative_position - cluster.slice->prefix_length + cluster.timecode.size();
    return std::nullopt;
}

// The part's seek points that still point at a placed cluster of it, with their times moved on.
void place_cues(const Part& part, std::int64_t offset, std::span<const PlacedCluster> placed, std::string& cue_points) {
    for (const CueIn& cue : part.cues) {
        const std::int64_t time = static_cast<std::int64_t>(cue.time) + offset;
        if (time < 0) continue;  // a key frame before the clip's start
        auto found = std::lower_bound(placed.begin(), placed.end(), cue.cluster_position,
                                      [](const PlacedCluster& c, std::uint64_t at) { return c.slice->position < at; });
        if (found == placed.end() || found->slice->position != cue.cluster_position) continue;
        cue_points += cue_point(cue, static_cast<std::uint64_t>(time), found->position,
                                relative_position_in(*found, cue));
    }
}

// The joined file's layout. trimmed (when the first part is entered at a key frame) must outlive
// the plan, whose clusters point into it and into the parts.
Result<JoinPlan> plan_join(const std::vector<Part>& parts, const std::vector<fs::path>& paths,
                           const std::optional<TrimmedStart>& trimmed) {
    const Part& first = parts.front();
    const std::uint64_t skipped = trimmed ? trimmed->slice.timecode : 0;
    const PartOffsets timeline = part_offsets(parts, skipped);
    const HeadLayout layout = lay_out_head(first, timeline.end);
    JoinPlan plan;
    std::uint64_t position = layout.clusters_position;
    std::string cue_points;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::size_t part_start = plan.clusters.size();
        const TrimmedStart* entered = k == 0 && trimmed ? &*trimmed : nullptr;
        if (auto placed = place_clusters(parts[k], timeline.offsets[k], entered, position, plan.clusters); !placed)
            return fail(fmt::format("{}: {}", path_text(paths[k].filename()), placed.error()));
        place_cues(parts[k], timeline.offsets[k], std::span(plan.clusters).subspan(part_start), cue_points);
    }
    plan.cues = cue_points.empty() ? std::string() : element(kCues, cue_points);
    plan.head = segment_head(first, layout, position, plan.cues);
    plan.lengths = {probe_seconds(timeline.end, first.timecode_scale),
                    probe_seconds(*first.duration, first.timecode_scale),
                    probe_seconds(static_cast<double>(skipped), first.timecode_scale)};
    return plan;
}

// Runs a task on a helper thread (inline when no thread can be made); finish() waits for it and
// throws what it threw.
class AlongsideTask {
public:
    AlongsideTask(const WhileJoining& task, JoinedLengths lengths) {
        if (!task) return;
        auto run = [this, &task, lengths] {
            try {
                task(lengths);
            } catch (...) {
                error_ = std::current_exception();
            }
        };
        try {
            thread_ = std::thread(run);
        } catch (const std::system_error&) {
            run();
        }
    }
    AlongsideTask(const AlongsideTask&) = delete;
    AlongsideTask& operator=(const AlongsideTask&) = delete;
    ~AlongsideTask() {
        if (thread_.joinable()) thread_.join();
    }
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    std::thread thread_;
    std::exception_ptr error_;
};

std::vector<std::string> cluster_heads(std::span<const PlacedCluster> clusters) {
    std::vector<std::string> heads;
    for (const PlacedCluster& cluster : clusters) {
        std::string& head = heads.emplace_back();
        put_id(head, kCluster);
        put_varint(head, cluster.timecode.size() + cluster.slice->rest_length, 8);
        head += cluster.timecode;
    }
    return heads;
}

// One part's clusters in one gathered write: their new headers, their blocks from the mapping
// (a cluster entered at its key frame with its blocks' new times).
Result<void> write_mapped(int out, const char* mapped, std::span<const PlacedCluster> clusters,
                          const std::vector<std::string>& heads) {
    std::vector<iovec> pieces;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        pieces.push_back({const_cast<char*>(heads[i].data()), heads[i].size()});
        if (const std::vector<ClusterPiece>* own = clusters[i].own_pieces) {
            for (const ClusterPiece& piece : *own) {
                pieces.push_back(
                    {piece.is_time ? const_cast<char*>(piece.time.data()) : const_cast<char*>(mapped) + piece.offset,
                     static_cast<std::size_t>(piece.length)});
            }
        } else {
            pieces.push_back({const_cast<char*>(mapped) + clusters[i].slice->rest_offset,
                              static_cast<std::size_t>(clusters[i].slice->rest_length)});
        }
    }
    return write_pieces(out, pieces);
}

// One part's clusters range by range, for a part that cannot be mapped.
Result<void> write_copied(int out, const Part& part, std::span<const PlacedCluster> clusters,
                          const std::vector<std::string>& heads, RangeCopier& copier) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        if (auto done = write_all(out, heads[i]); !done) return done;
        const std::vector<ClusterPiece>* own = clusters[i].own_pieces;
        if (!own) {
            auto copied = copier.copy(part.fd.get(), clusters[i].slice->rest_offset, clusters[i].slice->rest_length,
                                      out);
            if (!copied) return copied;
            continue;
        }
        for (const ClusterPiece& piece : *own) {
            auto done = piece.is_time ? write_all(out, std::string_view(piece.time.data(), 2))
                                      : copier.copy(part.fd.get(), piece.offset, piece.length, out);
            if (!done) return done;
        }
    }
    return {};
}

std::vector<MappingPipeline::File> mapping_files(const std::vector<Part>& parts) {
    std::vector<MappingPipeline::File> files;
    for (const Part& part : parts) files.push_back({part.fd.get(), part.file_size});
    return files;
}

// Writes the plan to out, one part at a time, the parts mapped ahead of the writer. On failure
// write_error holds the system error that stopped it.
Result<void> write_plan(int out, const JoinPlan& plan, const std::vector<Part>& parts, int& write_error) {
    auto noted = [&](Result<void> done) {
        if (!done) write_error = errno;
        return done;
    };
    if (auto done = noted(write_all(out, plan.head)); !done) return done;
    RangeCopier copier;
    MappingPipeline mappings(mapping_files(parts));
    const std::span<const PlacedCluster> clusters(plan.clusters);
    for (std::size_t next = 0; next < clusters.size();) {
        const Part* part = clusters[next].part;
        std::size_t stop = next;
        while (stop < clusters.size() && clusters[stop].part == part) ++stop;
        const auto of_part = clusters.subspan(next, stop - next);
        const std::vector<std::string> heads = cluster_heads(of_part);
        const auto part_index = static_cast<std::size_t>(part - parts.data());
        const char* mapped = mappings.get(part_index);
        auto done = noted(mapped ? write_mapped(out, mapped, of_part, heads)
                                 : write_copied(out, *part, of_part, heads, copier));
        if (!done) return done;
        mappings.done(part_index);
        next = stop;
    }
    return noted(write_all(out, plan.cues));
}

std::expected<JoinedLengths, JoinError> write_join(const fs::path& output, const JoinPlan& plan,
                                                   const std::vector<Part>& parts, const WhileJoining& while_joining) {
    int write_error = 0;
    auto failed_writing = [&](const std::string& why) {
        return std::unexpected(JoinError{fmt::format("Failed to write {}: {}", path_text(output), why), write_error});
    };
    // No O_TRUNC on the empty file a caller has just made: ext4 takes a truncation to zero as a
    // file being replaced and starts writing it all out when it is closed.
    UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!out) {
        write_error = errno;
        return failed_writing(os_error_text(write_error));
    }
    struct stat existing {};
    if (::fstat(out.get(), &existing) != 0 || (existing.st_size > 0 && ::ftruncate(out.get(), 0) != 0)) {
        write_error = errno;
        return failed_writing(os_error_text(write_error));
    }
    AlongsideTask alongside(while_joining, plan.lengths);
    auto written = write_plan(out.get(), plan, parts, write_error);
    if (!written) (void)::ftruncate(out.get(), 0);
    alongside.finish();
    if (!written) return failed_writing(written.error());
    return plan.lengths;
}

}  // namespace

std::expected<JoinedLengths, JoinError> join_matroska_parts(std::vector<fs::path> paths, const fs::path& output,
                                                            const JoinOptions& options) {
    auto refuse = [](std::string message) { return std::unexpected(JoinError{std::move(message)}); };
    if (paths.empty()) return refuse("There are no parts to join");
    auto parts = read_parts(paths, options);
    if (!parts) return refuse(parts.error());
    if (auto same = check_same_session(*parts, paths); !same) return refuse(same.error());

    // A trimmed clip begins with the first part's chosen key frame, at time zero.
    std::optional<TrimmedStart> trimmed;
    if (options.first_part_start_secs) {
        const Part& first = parts->front();
        auto entered = trim_at_key_frame(first, seconds_to_ticks(*options.first_part_start_secs, first.timecode_scale));
        if (!entered) return refuse(fmt::format("{}: {}", path_text(paths.front().filename()), entered.error()));
        trimmed = std::move(*entered);
    }
    auto plan = plan_join(*parts, paths, trimmed);
    if (!plan) return refuse(plan.error());
    return write_join(output, *plan, *parts, options.while_joining);
}

}  // namespace tarvio::media
