// The application on the session bus under its instance name, and the data folder's lock.
#include <cstdio>

#include "host/single_instance.hpp"

#include "desktop/instance_lock.hpp"

namespace tarvio::host {

namespace {

constexpr int CANNOT_RUN_STATUS = 101;
constexpr int RELEASE_TIMEOUT_MS = 2000;

}  // namespace

std::expected<Instance, int> claim_instance(const std::string& identifier) {
    const std::filesystem::path data = desktop::instance::data_folder(identifier);
    const std::string name = desktop::instance::bus_name(identifier, data,
                                                         desktop::instance::default_data_folder(identifier));
    GtkApplication* application = gtk_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    // Without a session bus this registers as the only instance; the lock below decides then.
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::fprintf(stderr, "cannot run the application: %s\n", error ? error->message : "it could not register");
        g_clear_error(&error);
        g_object_unref(application);
        return std::unexpected(CANNOT_RUN_STATUS);
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        // Sends "activate" to the running instance and waits until the bus has it.
        int status = g_application_run(G_APPLICATION(application), 0, nullptr);
        std::printf("Tarvio is already running with this data folder; its window was brought to the front.\n");
        g_object_unref(application);
        return std::unexpected(status);
    }
    auto lock = desktop::instance::lock_data_folder(data);
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().c_str());
        g_object_unref(application);
        return std::unexpected(ALREADY_RUNNING_STATUS);
    }
    return Instance{application, std::move(*lock)};
}

// The bus drops a name only when it has read the end of the old connection; asking it first
// means the restarted image never finds its own name taken and mistakes itself for a second start.
void release_instance_name(GtkApplication* application) {
    if (!application) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
    const char* name = g_application_get_application_id(G_APPLICATION(application));
    if (!bus || !name) return;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, RELEASE_TIMEOUT_MS,
                                                  nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace tarvio::host
