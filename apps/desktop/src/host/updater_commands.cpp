// The page's updater commands: the check and the install run on a thread of their own; their
// answers and the install's progress messages reach the page from the main thread.
#include "host/updater_commands.hpp"

#include "desktop/update_trial.hpp"
#include "desktop/updater.hpp"
#include "host/command_args.hpp"
#include "host/host.hpp"
#include "host/main_thread.hpp"
#include "host/page_channel.hpp"
#include "host/pending_answer.hpp"

namespace tarvio::host {

namespace updater = desktop::updater;

namespace {

// Progress goes to a page channel: an event name of this form that the page listens to.
constexpr std::string_view CHANNEL_PREFIX = "tarvio://channel/";

// The rid is the key under which check_for_update keeps the offer; the page sends it back to
// choose what to install. An offer without a date still carries the key, as null.
Json offer_handle(long long id, const updater::UpdateOffer& offer, const updater::UpdaterConfig& config) {
    return Json{{"rid", id},
                {"currentVersion", config.running.text()},
                {"version", offer.version},
                {"date", offer.date ? Json(*offer.date) : Json(nullptr)},
                {"body", offer.notes}};
}

// A value that is not a string keeps the reader's own error. A string without the prefix is
// refused too, so progress cannot be delivered under another event's name, such as
// "upload-progress".
Result<std::string> read_channel(const Json& value) {
    auto name = json_reader::read_string(value);
    if (name && !name->starts_with(CHANNEL_PREFIX)) return json_reader::invalid_value(value, "a page channel");
    return name;
}

// The install calls this while it is still running, so the closure owns the channel name and the
// message until the main thread gets to it.
void send_to_channel(Host& host, const std::string& channel, Json message) {
    on_main_thread([&host, channel, message = std::move(message)] { deliver_event(host, channel, message); });
}

}  // namespace

void check_for_update(Host& host, const CommandArgs&, const std::shared_ptr<PendingAnswer>& answer) {
    // The job works on its own copy of the settings, so it does not read the host's field from
    // another thread.
    updater::UpdaterConfig config = host.update_config;
    host.core.runtime.spawn_blocking([&host, config, answer] {
        auto offer = updater::check_for_update(config);
        on_main_thread([&host, config, answer, offer = std::move(offer)] {
            // There are three outcomes: a failed check answers 500, a check that found nothing
            // answers null, and an offer is stored and answered as a handle.
            if (!offer) return answer->error(500, offer.error());
            if (!*offer) return answer->json(nullptr);
            // Each offer found takes a new id, even for a version offered before: with the counter
            // at 3 the handle says rid 3 and the next one 4. The earlier handle stays usable.
            long long id = host.next_update_id++;
            host.update_offers[id] = **offer;
            answer->json(offer_handle(id, **offer, config));
        });
    });
}

void download_and_install_update(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto rid = or_refuse(args.required<long long>("rid"), answer);
    if (!rid) return;
    auto channel = or_refuse(args.required("onEvent", read_channel), answer);
    if (!channel) return;
    auto offer = host.update_offers.find(*rid);
    if (offer == host.update_offers.end())
        return answer->error(404, "This update is no longer offered; check for updates again.");
    // The offer is looked up first, so an unknown rid answers 404 even while an install runs.
    if (host.installing_update) return answer->error(409, "An update is already being installed.");
    // Set before the job is queued, so a second request is refused from here until the main thread
    // takes the result.
    host.installing_update = true;

    std::string events = *channel;
    updater::DownloadEvents progress{
        .started =
            [&host, events](std::optional<std::uint64_t> length) {
                Json data = Json::object();
                // When the length is not known, data stays an empty object and has no
                // contentLength key.
                if (length) data["contentLength"] = *length;
                send_to_channel(host, events, Json{{"event", "Started"}, {"data", data}});
            },
        .progress =
            [&host, events](std::uint64_t chunk) {
                send_to_channel(host, events, Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            },
        .finished =
            [&host, events] {
                send_to_channel(host, events, Json{{"event", "Finished"}});
            },
    };
    // The job takes the id and a copy of the offer, not the iterator, because the map may change
    // before the install ends.
    long long id = offer->first;
    host.core.runtime.spawn_blocking([&host, config = host.update_config, offer = offer->second, progress, answer, id] {
        auto installed = updater::download_and_install(config, offer, progress);
        on_main_thread([&host, answer, installed, id] {
            // Cleared for either result. A failed install leaves its offer in the map, so the page
            // can try the same rid again; only success erases it.
            host.installing_update = false;
            if (!installed) return answer->error(500, installed.error());
            host.update_offers.erase(id);
            answer->json(nullptr);
        });
    });
}

void confirm_update_start(Host& host, const CommandArgs&, const std::shared_ptr<PendingAnswer>& answer) {
    auto notice = updater::confirm_start(host.update_config.executable);
    if (!notice) return answer->json(nullptr);
    answer->json(Json{{"failedVersion", notice->failed_version},
                      {"restoredVersion", notice->restored_version ? Json(*notice->restored_version) : Json(nullptr)}});
}

}  // namespace tarvio::host
