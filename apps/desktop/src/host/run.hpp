#pragma once
// Entry of the desktop application: builds the core and the context, opens window "main" and
// runs the window loop until the window closes. Returns the process exit status.
namespace tarvio {

int run(int argc, char** argv);

}  // namespace tarvio
