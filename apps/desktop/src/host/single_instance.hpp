#pragma once
// The application on the session bus under its instance name, and the data folder's lock.
#include <gtk/gtk.h>

#include <expected>
#include <string>

#include "support/unique_fd.hpp"

namespace tarvio::host {

inline constexpr int ALREADY_RUNNING_STATUS = 1;
struct Instance {
    GtkApplication* application;
    UniqueFd lock;  // the data folder's lock, held for the life of this image
};
// This process as the one instance over its data folder, or the status to end with at once: 0
// when the running instance was asked to show its window, non-zero (the message written to
// standard error) when the folder's lock is held or the application cannot register.
std::expected<Instance, int> claim_instance(const std::string& identifier);
// Gives up the name on the bus before an in-place restart, so the new image can take it.
void release_instance_name(GtkApplication* application);

}  // namespace tarvio::host
