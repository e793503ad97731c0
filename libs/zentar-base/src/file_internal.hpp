#pragma once
// The flush call of atomic file writing, replaced by tests to watch or fail
// the flushes; ::fsync otherwise.

namespace zentar::base::detail {

extern int (*fsync_call)(int);

}  // namespace zentar::base::detail
