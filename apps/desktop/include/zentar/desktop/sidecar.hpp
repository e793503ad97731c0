#pragma once
// The grammar server's managed state, as far as dictation reaches into it:
// the slot of the local server's client, filled once the server answers and
// emptied when it stops. Readers copy the client under the read lock.
#include <optional>
#include <shared_mutex>

#include "zentar/text/languagetool.hpp"

namespace zentar::desktop {

struct Sidecar {
  mutable std::shared_mutex client_mutex;
  std::optional<text::lt::LanguageTool> client;

  // A copy of the client when one is present.
  std::optional<text::lt::LanguageTool> client_copy() const {
    std::shared_lock lock(client_mutex);
    return client;
  }
};

}  // namespace zentar::desktop
