/*
 * Takes no command: dispatch returns false without ever calling the responder, and background
 * integration starts nothing.
 */
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"

namespace tarvio {
struct Dispatcher::Impl {};
Dispatcher::Dispatcher(Core&) : impl_(std::make_unique<Impl>()) {}
Dispatcher::~Dispatcher() = default;
bool Dispatcher::dispatch(const std::string&, Json, Responder) { return false; }
void start_background_integration(Core&) {}
}  // namespace tarvio
