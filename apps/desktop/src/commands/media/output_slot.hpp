#pragma once
// A media output written under a temporary name beside it and renamed into place on success,
// so an interrupted run never leaves a truncated file under the final name. The temporary file
// carries an exclusive lock: two runs for the same output take turns instead of racing.
#include <filesystem>
#include <string>

#include "support/raw_file.hpp"
#include "support/result.hpp"

namespace tarvio::media {

class OutputSlot {
public:
    enum class TempName {
        Hidden,              // ".clip.mp4.partial": the writer names the format itself
        HiddenKeepExtension  // ".clip.partial.mp4": the writer picks the format by extension
    };

    // Waits until no other run holds the output. The error is the system error's text.
    static Result<OutputSlot> acquire(const std::filesystem::path& output, TempName naming);

    OutputSlot(OutputSlot&&) noexcept = default;
    OutputSlot& operator=(OutputSlot&&) noexcept;
    ~OutputSlot();

    const std::filesystem::path& output() const { return output_; }
    const std::filesystem::path& temp() const { return temp_; }

    // Renames the temporary file to the output; the error is the system error's text.
    Result<void> commit();

private:
    OutputSlot(std::filesystem::path output, std::filesystem::path temp, UniqueFd lock);
    void discard();

    std::filesystem::path output_;
    std::filesystem::path temp_;
    UniqueFd lock_;
    bool committed_ = false;
};

// True when both paths name one existing file, whatever links, "..", hard links or bind mounts
// lie between them: an output that is its own input would be replaced by what was read from it.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

std::filesystem::path temp_name_for(const std::filesystem::path& output, OutputSlot::TempName naming);

}  // namespace tarvio::media
