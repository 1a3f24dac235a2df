#pragma once
// The native open and save dialogs; a path the user picks is admitted for the page's file commands.
#include <memory>
#include <string>

#include "support/json_reader.hpp"

namespace tarvio::host {

struct Host;
class PendingAnswer;

// "mkv" -> "*.[mM][kK][vV]": GTK's patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension);
// "plugin:dialog|open" (save false) and "plugin:dialog|save".
void show_file_dialog(Host& host, bool save, const CommandArgs& args, std::shared_ptr<PendingAnswer> answer);

}  // namespace tarvio::host
