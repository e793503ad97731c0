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

}  // namespace zentar::desktop::componentes
