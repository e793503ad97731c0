#pragma once
// The answers of the command table for services that are not in this build
// or not registered on the application: the grammar server is off, the
// recordings idle and empty, no component is known, no update pending, the
// engine loading. A registered service always answers for itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::empty {

inline constexpr std::string_view kRecordingsUnavailable =
    "La transcripción de grabaciones no está disponible en esta versión.";
inline constexpr std::string_view kNoTranscript = "Todavía no hay una transcripción.";
inline constexpr std::string_view kNoUpdate = "No hay una actualización pendiente.";

// "off", "downloading", "starting", "ready" or "unavailable".
std::string spelling_state(const framework::App& app);

// [idle job, idle summary].
base::json::Json recording_status();
base::json::Json update_state();
base::json::Json engine_status();

}  // namespace zentar::desktop::empty
