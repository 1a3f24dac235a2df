// Commands of the recording engine that are not built yet. Each module removes its entries
// from here as it implements them.
#include "commands/record/commands.hpp"
#include "support/not_built.hpp"

namespace tarvio::record {



}  // namespace tarvio::record
