#pragma once
// The application's own origin: the custom scheme that serves the embedded interface.
namespace tarvio::host {

inline constexpr const char* APP_SCHEME = "tarvio";
inline constexpr const char* APP_ORIGIN = "tarvio://localhost";

}  // namespace tarvio::host
