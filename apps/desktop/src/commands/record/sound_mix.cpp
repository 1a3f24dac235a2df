#include "commands/record/sound_mix.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "commands/record/capture_sources.hpp"
#include "support/text.hpp"

namespace tarvio::record {
namespace {

constexpr std::string_view kSinkPrefix = "tarvio_mix_";
// What the user's sound settings show for the sink while a capture runs.
constexpr std::string_view kSinkProperties = "sink_properties=\"device.description='Tarvio recording mix'\"";

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '@';
}

template <class Number>
std::optional<Number> number_in(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "tarvio_mix_<pid>_<serial>"
std::optional<MixOwner> owner_of_sink(std::string_view sink) {
    if (!sink.starts_with(kSinkPrefix)) return std::nullopt;
    sink.remove_prefix(kSinkPrefix.size());
    const auto bar = sink.find('_');
    if (bar == std::string_view::npos) return std::nullopt;
    auto pid = number_in<pid_t>(sink.substr(0, bar));
    auto serial = number_in<std::uint64_t>(sink.substr(bar + 1));
    if (!pid || !serial || *pid <= 0) return std::nullopt;
    return MixOwner{*pid, *serial};
}

// The value of `key=` among a module argument's blank-separated words.
std::optional<std::string_view> argument_value(std::string_view argument, std::string_view key) {
    while (!argument.empty()) {
        const auto blank = argument.find(' ');
        const std::string_view word = argument.substr(0, blank);
        if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        if (blank == std::string_view::npos) break;
        argument.remove_prefix(blank + 1);
    }
    return std::nullopt;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

Result<std::uint32_t> load_module(const std::vector<std::string>& args) {
    auto loaded = run_command_capture("pactl", args);
    if (!loaded) return fail(loaded.error());
    auto index = number_in<std::uint32_t>(trim_unicode(*loaded));
    if (!index) return fail("pactl answered no module number: " + trim_unicode(lossy_utf8(*loaded)));
    return *index;
}

void unload_module(std::uint32_t index) {
    if (auto unloaded = run_command_capture("pactl", {"unload-module", std::to_string(index)}); !unloaded)
        std::fprintf(stderr, "[recorder] could not unload sound module %u: %s\n", index, unloaded.error().c_str());
}

// A new null sink, with no client yet, renders two seconds ahead at once, so its monitor gives
// nothing for the first two seconds: a capture would miss them. Suspended and resumed once the
// loopbacks are in, it starts again from the moment of the resume at the latency they ask for,
// and the monitor gives sound within a few tenths of a second. A sink left suspended would give
// none at all, so a resume that fails fails the mix.
Result<void> restart_sink(const std::string& sink) {
    if (auto suspended = run_command_capture("pactl", {"suspend-sink", sink, "1"}); !suspended) {
        std::fprintf(stderr, "[recorder] the sound mix starts late, the sound server did not suspend it: %s\n",
                     suspended.error().c_str());
        return {};
    }
    if (auto resumed = run_command_capture("pactl", {"suspend-sink", sink, "0"}); !resumed)
        return fail("The sound server did not resume the mix: " + resumed.error());
    return {};
}

// A serial no sink of this process has yet.
std::uint64_t next_serial(const std::vector<LoadedModule>& modules, pid_t pid) {
    std::uint64_t serial = 0;
    for (const LoadedModule& module : modules) {
        if (auto owner = mix_owner(module); owner && owner->pid == pid) serial = std::max(serial, owner->serial);
    }
    return serial + 1;
}

// ffmpeg's "default" is the server's default source.
std::string loopback_source(const std::string& source) {
    return source == "default" ? std::string("@DEFAULT_SOURCE@") : source;
}

}  // namespace

Result<void> check_mixable_source(std::string_view name) {
    if (name.empty()) return fail("An empty sound source name cannot be mixed.");
    if (!std::all_of(name.begin(), name.end(), is_name_char)) {
        return fail("The sound source \"" + lossy_utf8(std::string(name)) +
                    "\" has characters the sound server's module arguments cannot carry.");
    }
    return {};
}

std::vector<LoadedModule> parse_module_list(std::string_view output) {
    std::vector<LoadedModule> modules;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto first_tab = line.find('\t');
        if (first_tab == std::string_view::npos) continue;
        auto index = number_in<std::uint32_t>(line.substr(0, first_tab));
        if (!index) continue;
        std::string_view rest = line.substr(first_tab + 1);
        const auto second_tab = rest.find('\t');
        LoadedModule module{*index, std::string(rest.substr(0, second_tab)), {}};
        if (second_tab != std::string_view::npos) {
            rest.remove_prefix(second_tab + 1);
            module.argument = std::string(rest.substr(0, rest.find('\t')));
        }
        modules.push_back(std::move(module));
    }
    return modules;
}

std::optional<MixOwner> mix_owner(const LoadedModule& module) {
    std::optional<std::string_view> sink;
    if (module.name == "module-null-sink") sink = argument_value(module.argument, "sink_name");
    if (module.name == "module-loopback") sink = argument_value(module.argument, "sink");
    return sink ? owner_of_sink(*sink) : std::nullopt;
}

Result<std::vector<LoadedModule>> list_loaded_modules() {
    auto listed = run_command_capture("pactl", {"list", "short", "modules"});
    if (!listed) return fail(listed.error());
    return parse_module_list(*listed);
}

Result<std::shared_ptr<SoundMix>> SoundMix::load(const std::vector<std::string>& sources) {
    auto modules = list_loaded_modules();
    if (!modules) return fail(modules.error());
    return load(sources, *modules);
}

Result<std::shared_ptr<SoundMix>> SoundMix::load(const std::vector<std::string>& sources,
                                                 const std::vector<LoadedModule>& loaded) {
    for (const std::string& source : sources) {
        if (auto checked = check_mixable_source(source); !checked) return fail(checked.error());
    }
    const pid_t pid = ::getpid();
    std::shared_ptr<SoundMix> mix(new SoundMix());
    mix->sink_name_ = std::string(kSinkPrefix) + std::to_string(pid) + "_" + std::to_string(next_serial(loaded, pid));

    auto sink = load_module(
        {"load-module", "module-null-sink", "sink_name=" + mix->sink_name_, std::string(kSinkProperties)});
    if (!sink) return fail(sink.error());
    mix->modules_.push_back(*sink);
    for (const std::string& source : sources) {
        // A loopback never moves to another source or sink: when its own goes away it ends,
        // rather than playing a microphone into the user's speakers.
        auto loopback = load_module({"load-module", "module-loopback", "source=" + loopback_source(source),
                                     "sink=" + mix->sink_name_, "latency_msec=" + std::to_string(kMixDelay.count()),
                                     "source_dont_move=true", "sink_dont_move=true"});
        if (!loopback) {
            mix->unload();
            return fail("Sound source \"" + source + "\": " + loopback.error());
        }
        mix->modules_.push_back(*loopback);
    }
    if (auto restarted = restart_sink(mix->sink_name_); !restarted) {
        mix->unload();
        return fail(restarted.error());
    }
    return mix;
}

SoundMix::~SoundMix() { unload(); }

void SoundMix::unload() {
    if (unloaded_) return;
    unloaded_ = true;
    // The loopbacks first: with the sink gone first they would have nowhere to play.
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) unload_module(*module);
}

std::size_t unload_abandoned_mixes() {
    auto modules = list_loaded_modules();
    return modules ? unload_abandoned_mixes(std::move(*modules)) : 0;
}

std::size_t unload_abandoned_mixes(std::vector<LoadedModule> modules) {
    // Loopbacks before their sinks, as above.
    std::stable_sort(modules.begin(), modules.end(), [](const LoadedModule& a, const LoadedModule& b) {
        return a.name == "module-loopback" && b.name != "module-loopback";
    });
    std::size_t removed = 0;
    for (const LoadedModule& module : modules) {
        auto owner = mix_owner(module);
        if (!owner || process_runs(owner->pid)) continue;
        unload_module(module.index);
        ++removed;
    }
    if (removed) std::fprintf(stderr, "[recorder] unloaded %zu sound modules left by an ended recorder\n", removed);
    return removed;
}

}  // namespace tarvio::record
