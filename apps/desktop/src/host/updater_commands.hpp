#pragma once
// The page's updater commands; the check and the install run off the main thread.
#include <memory>

#include "support/json_reader.hpp"

namespace tarvio::host {

struct Host;
class PendingAnswer;

// "plugin:updater|check": a handle for a newer signed version, or null.
void check_for_update(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);
// "plugin:updater|download_and_install": installs an offer, reporting progress on a page channel.
void download_and_install_update(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);
// "plugin:updater|confirm_start": the page has started, so an installed update is kept; answers
// the news of a roll-back once, or null.
void confirm_update_start(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);

}  // namespace tarvio::host
