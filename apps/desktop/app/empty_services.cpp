/*
 * Fixed placeholder answers: spelling off, two idle recording slots, up to date, and the engine
 * loading. None of them reads the app.
 */
#include "zentar/desktop/app/empty_services.hpp"

namespace zentar::desktop::empty {

using base::json::Json;

std::string spelling_state(const framework::App&) { return "off"; }

Json recording_status() { return Json::array({Json{{"kind", "idle"}}, Json{{"kind", "idle"}}}); }

Json update_state() { return Json{{"kind", "upToDate"}}; }

Json engine_status() { return Json{{"kind", "engineLoading"}}; }

}  // namespace zentar::desktop::empty
