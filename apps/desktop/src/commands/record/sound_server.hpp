#pragma once
// A client of the sound server (PulseAudio, or PipeWire's pulse server) inside this process: the
// few calls the recorder's sound mix makes, on one connection that the caller owns and that ends
// with it. The server is found as every pulse client finds it (PULSE_SERVER, the client
// configuration, the X11 root window's announcement, then the runtime folder's socket); no
// server is started where none runs. Every call waits at most the connection's deadline: a
// server that does not answer fails the call, and the connection, instead of holding the caller.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tarvio::record {

// Long enough for a server on a loaded machine (it answers within milliseconds at rest), short
// enough that a hung one does not hold a start or a stop for long.
inline constexpr std::chrono::milliseconds kSoundServerDeadline{3000};

// One of the server's loaded modules.
struct LoadedModule {
    std::uint32_t index = 0;
    std::string name;
    std::string argument;
};

// The calls the mix makes. Errors carry the server's own words ("Module initialization
// failed", "No such entity", ...), or say that it did not answer in time.
class SoundServer {
public:
    virtual ~SoundServer() = default;
    virtual Result<std::vector<LoadedModule>> list_modules() = 0;
    // Answers the new module's index.
    virtual Result<std::uint32_t> load_module(const std::string& name, const std::string& argument) = 0;
    virtual Result<void> unload_module(std::uint32_t index) = 0;
    virtual Result<void> suspend_sink(const std::string& sink, bool suspend) = 0;
};

// A connection to the server this process's environment names; an error where none answers.
Result<std::unique_ptr<SoundServer>> connect_sound_server(std::chrono::milliseconds deadline = kSoundServerDeadline);

}  // namespace tarvio::record
