#pragma once
// The page test hooks of the test builds (never of the application build):
//   TARVIO_TEST_SCRIPT_FILE=FILE      runs FILE as the body of an async function in the page once
//                                     it has loaded, printing "TEST-LOADED", then one line
//                                     "TEST-RESULT <json>" (or "TEST-ERROR <message>");
//   TARVIO_TEST_RELOAD_SCRIPT_FILE=FILE  with it, the first script's result is "TEST-STEP <json>",
//                                     and FILE runs once the page has loaded again (the first
//                                     script reloads it), printing "TEST-RELOADED" and its result;
//   TARVIO_TEST_QUIT_AFTER_SCRIPT=1   then closes the application as if its window was closed;
//   TARVIO_TEST_FAIL_CONTEXT=1        makes building the application context fail;
//   TARVIO_TEST_AT_WINDOW=crash|hold  prints "TEST-WINDOW" once the window is shown, then
//                                     crashes (abort), or holds the window without its page;
// and every load of the page after the first prints "TEST-PAGE-LOADED <number>".
#include "host/run.hpp"

namespace tarvio::test_hooks {

// Sets the hooks the environment asks for into the run's options.
void install(RunOptions& options);

}  // namespace tarvio::test_hooks
