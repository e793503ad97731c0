#include "zentar/base/zero.hpp"

#include <sodium.h>

namespace zentar::base {

void zero_bytes(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

}  // namespace zentar::base
