// Native open and save dialogs for the page. Every path the user picks is admitted for the
// page's file commands: a file picked to open is kept across runs, a path picked to save (or
// a folder) for this run; a cancelled dialog answers null.
#include <cctype>
#include <filesystem>

#include "host/dialogs.hpp"
#include "host/host.hpp"
#include "host/pending_answer.hpp"

namespace tarvio::host {

namespace {

struct DialogCall {
    Host* host;
    bool save;
    bool folder;
    bool multiple;
    std::shared_ptr<PendingAnswer> answer;
    GtkFileChooserNative* dialog;
};

bool flag(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string text_option(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// "mkv" -> "*.[mM][kK][vV]": GTK's patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

namespace {

void add_filters(GtkFileChooser* chooser, const Json& filters) {
    if (!filters.is_array()) return;
    for (const Json& filter : filters) {
        if (!filter.is_object()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        std::string name = text_option(filter, "name");
        gtk_file_filter_set_name(gtk_filter, name.c_str());
        if (auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array()) {
            for (const Json& e : *ext) {
                if (!e.is_string()) continue;
                std::string extension = e.get<std::string>();
                if (extension == "*" || extension.empty()) {
                    gtk_file_filter_add_pattern(gtk_filter, "*");
                } else {
                    gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
                }
            }
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool save) {
    namespace fs = std::filesystem;
    if (default_path.empty()) return;
    fs::path path(default_path);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.has_parent_path() && path.is_absolute())
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (save) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (path.is_absolute() && fs::exists(path, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

std::string file_path(GFile* file) {
    g_autofree char* path = g_file_get_path(file);
    return path ? path : "";
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (response != GTK_RESPONSE_ACCEPT) {
        call->answer->json(nullptr);
    } else if (call->multiple && !call->save) {
        Json paths = Json::array();
        GSList* files = gtk_file_chooser_get_files(chooser);
        for (GSList* item = files; item; item = item->next) {
            std::string path = file_path(G_FILE(item->data));
            if (path.empty()) continue;
            call->host->core.admitted.remember(path);
            paths.push_back(path);
        }
        g_slist_free_full(files, g_object_unref);
        call->answer->json(paths.empty() ? Json(nullptr) : paths);
    } else {
        GFile* file = gtk_file_chooser_get_file(chooser);
        std::string path = file ? file_path(file) : "";
        if (file) g_object_unref(file);
        if (path.empty()) {
            call->answer->json(nullptr);
        } else {
            if (call->save) call->host->core.admitted.admit(path);
            else call->host->core.admitted.remember(path);
            call->answer->json(path);
        }
    }
    g_object_unref(call->dialog);
}

}  // namespace

void show_file_dialog(Host& host, bool save, const Json& args, std::shared_ptr<PendingAnswer> answer) {
    // Options may come wrapped as {options: {...}} or as the object itself.
    const Json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    bool folder = !save && flag(options, "directory");
    bool multiple = !save && flag(options, "multiple");
    std::string title = text_option(options, "title");
    if (title.empty()) title = save ? "Save" : "Open";
    GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(host.window), action,
                                                               save     ? "_Save"
                                                               : folder ? "_Select"
                                                                        : "_Open",
                                                               "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!folder && options.contains("filters")) add_filters(chooser, options["filters"]);
    apply_default_path(chooser, text_option(options, "defaultPath"), save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* call = new DialogCall{&host, save, folder, multiple, std::move(answer), dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tarvio::host
