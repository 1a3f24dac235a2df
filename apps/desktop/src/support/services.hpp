#pragma once
// What commands may use besides their managed state: the runtime, the event hub and the
// run's admitted files. Owned by the core, handed to commands by reference.
#include "support/admitted_files.hpp"
#include "support/event_hub.hpp"
#include "support/runtime.hpp"

namespace tarvio {

struct CoreServices {
    Runtime& runtime;
    EventHub& events;
    AdmittedFiles& admitted;
};

}  // namespace tarvio
