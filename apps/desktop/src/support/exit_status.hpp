#pragma once
// A child's end as the messages show it: "exit status: 1", "signal: 9 (SIGKILL)",
// "signal: 11 (SIGSEGV) (core dumped)".
#include <string>

namespace tarvio {

// From a waitpid status word.
std::string exit_status_text(int wait_status);

// "SIGKILL" for 9; empty for a number without a name.
std::string signal_name(int signal_number);

}  // namespace tarvio
