// Native open and save dialogs for the page. Every path the user picks is admitted for the
// page's file commands: a file picked to open is kept across runs, a path picked to save (or
// a folder) for this run; a cancelled dialog answers null.
#include <cctype>
#include <filesystem>
#include <vector>

#include "host/dialogs.hpp"
#include "host/host.hpp"
#include "host/pending_answer.hpp"

namespace tarvio::host {

namespace {

// Carries one dialog from show_file_dialog to on_response, which deletes it. The host is a plain
// pointer and must outlive the open dialog; the dialog field is the reference to release at the
// end.
struct DialogCall {
    Host* host;
    bool save;
    bool folder;
    bool multiple;
    std::shared_ptr<PendingAnswer> answer;
    GtkFileChooserNative* dialog;
};

// One file type the dialog offers: its name and the extensions it matches ("*" or none: any).
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// What the page asks of a dialog; every option may be left out.
struct DialogOptions {
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

// A key of a filter that is left out reads as its default.
template <auto Read>
Result<void> read_filter_key(const Json& filter, std::string_view key, json_reader::read_type<decltype(Read)>& into) {
    // A missing key is success and leaves the target as it was; a key that is present has to
    // satisfy Read.
    const Json* value = json_reader::find_key(filter, key);
    if (!value) return {};
    return json_reader::store(Read(*value), into);
}

// An empty object is accepted and gives a filter with no name and no extensions.
Result<DialogFilter> read_filter(const Json& value) {
    if (!value.is_object()) return json_reader::invalid_type(value, "a filter {name, extensions}");
    DialogFilter filter;
    if (auto name = read_filter_key<json_reader::read_string>(value, "name", filter.name); !name)
        return std::unexpected(std::move(name.error()));
    auto extensions = read_filter_key<json_reader::read_array<json_reader::read_string>>(value, "extensions",
                                                                                         filter.extensions);
    if (!extensions) return std::unexpected(std::move(extensions.error()));
    return filter;
}

template <class T>
Result<void> read_option(const CommandArgs& options, std::string_view key, T& into) {
    auto read = options.optional<T>(key);
    // The outer result tells a refused value from an accepted one, the inner optional whether the
    // key was there at all. When it was not, the default already in the target stays.
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) into = std::move(**read);
    return {};
}

// The options come wrapped as {options: {...}} or as the arguments themselves.
Result<DialogOptions> read_dialog_options(const CommandArgs& args) {
    auto wrapped = args.optional("options", json_reader::read_object);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    const Json& given = *wrapped ? **wrapped : args.payload();
    CommandArgs options(args.command(), given);
    DialogOptions read;
    // All four reads run, in the order written, before the loop looks at them; the first refusal
    // in that order is the one returned.
    for (Result<void> step :
         {read_option(options, "title", read.title), read_option(options, "directory", read.directory),
          read_option(options, "multiple", read.multiple), read_option(options, "defaultPath", read.default_path)})
        if (!step) return std::unexpected(std::move(step.error()));
    auto filters = options.optional("filters", json_reader::read_array<read_filter>);
    if (!filters) return std::unexpected(std::move(filters.error()));
    if (*filters) read.filters = std::move(**filters);
    return read;
}

}  // namespace

// "mkv" -> "*.[mM][kK][vV]": GTK's patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension) {
    // Digits and other plain characters pass through, so "mp4" gives "*.[mM][pP]4".
    std::string pattern = "*.";
    for (char c : extension) {
        // std::isalpha is undefined for negative values, which a plain char can hold for bytes of
        // non-ASCII text.
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Inside brackets a wildcard stands for itself: "a*" gives "*.[aA][*]", which matches
            // only a real asterisk.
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

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
    for (const DialogFilter& filter : filters) {
        // The new filter has a floating reference that the chooser takes over when it is added, so
        // nothing is released here.
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            // These must not go through any_case_pattern, which would turn "*" into "*.[*]" and an
            // empty extension into "*.".
            if (extension == "*" || extension.empty()) {
                gtk_file_filter_add_pattern(gtk_filter, "*");
            } else {
                gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// An existing folder is opened as it is. Otherwise "/clips/a.mkv" opens "/clips" and, when saving,
// suggests the name "a.mkv"; a bare "a.mkv" sets only the name. When opening, a file is
// preselected only if the path is absolute and exists. The error_code overloads make a failed
// lookup read as false instead of throwing.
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

// GIO gives a null path for a file without a local one; callers take the empty text as nothing
// usable.
std::string file_path(GFile* file) {
    g_autofree char* path = g_file_get_path(file);
    return path ? path : "";
}

// Runs once the user has finished with the dialog, and settles the page's answer on each branch.
// Taking the call into a unique_ptr first frees it on every way out.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (response != GTK_RESPONSE_ACCEPT) {
        call->answer->json(nullptr);
    } else if (call->multiple && !call->save) {
        // A multiple selection answers an array even for one file, while the branch below answers
        // a plain string. Files without a local path are left out, and if none remains the answer
        // is null, as for a cancelled dialog.
        Json paths = Json::array();
        GSList* files = gtk_file_chooser_get_files(chooser);
        for (GSList* item = files; item; item = item->next) {
            std::string path = file_path(G_FILE(item->data));
            if (path.empty()) continue;
            // Admitted before the answer goes out, so the page's first command on the path already
            // finds it allowed.
            call->host->core.admitted.remember(path);
            paths.push_back(path);
        }
        // The list and its files both belong to the caller, so each file is released along with
        // its node.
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
    // Gives up the reference from gtk_file_chooser_native_new, which kept the dialog alive after
    // show_file_dialog returned.
    g_object_unref(call->dialog);
}

}  // namespace

// Returns as soon as the dialog is shown; the answer follows from on_response. Refused options are
// answered with 400 before any dialog exists.
void show_file_dialog(Host& host, bool save, const CommandArgs& args, std::shared_ptr<PendingAnswer> answer) {
    Result<DialogOptions> options = read_dialog_options(args);
    if (!options) return answer->error(400, options.error());
    // Saving picks exactly one path, so directory and multiple are ignored for it.
    bool folder = !save && options->directory;
    bool multiple = !save && options->multiple;
    std::string title = options->title.empty() ? (save ? "Save" : "Open") : options->title;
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
    // GTK 3 leaves this off by default, and a save would then accept an existing file without
    // asking.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!folder) add_filters(chooser, options->filters);
    apply_default_path(chooser, options->default_path, save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // From here on_response owns the call and, through it, the answer, which has been moved out of
    // this function.
    auto* call = new DialogCall{&host, save, folder, multiple, std::move(answer), dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tarvio::host
