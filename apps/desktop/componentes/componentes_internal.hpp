#pragma once
// What the component store's sources share: the managed store and the checks
// on its files. Used by componentes.cpp and descarga.cpp only.
#include <cstring>
#include <filesystem>
#include <string>

#include "zentar/desktop/componentes/componentes.hpp"

namespace zentar::desktop::componentes {

inline Components& store(const framework::App& app) { return app.state<Components>(); }

inline bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

inline std::string errno_text(int e) { return std::strerror(e); }

// Download texts that promise another try: true of the installer's passes,
// which run again after a pause, and of a file's attempts within a download.
inline constexpr std::string_view kRetriesItself = " Se reintenta solo.";
inline constexpr std::string_view kDamaged = "Un archivo descargado llegó dañado; se descarga de nuevo.";

// The list and the downloads need the build's list key; without a readable
// one nothing is requested.
inline constexpr std::string_view kCannotVerify = "Esta versión no puede comprobar las descargas de componentes.";
bool can_verify(const Config& config);

}  // namespace zentar::desktop::componentes
