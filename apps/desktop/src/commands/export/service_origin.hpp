#pragma once
// Where the service keeps uploaded videos; export sources from the network must lie under it.
#include <string_view>

#ifndef TARVIO_SERVICE_ORIGIN
#define TARVIO_SERVICE_ORIGIN "https://api.tarvio.app"
#endif

namespace tarvio::clip_export {

inline constexpr std::string_view service_storage_prefix = TARVIO_SERVICE_ORIGIN "/storage/";

}  // namespace tarvio::clip_export
