#pragma once
// How the runtime's process lays out its heap, for code whose buffers should fit it.
#include <cstddef>

namespace quarn::runtime {

// A block of this size or more is mapped on its own and unmapped when freed (the runtime fixes
// glibc's threshold here). A buffer that is made and freed often stays below it: crossing it
// costs a system call and a page fault for every 4 KiB touched, each time.
inline constexpr std::size_t kMappedBlockBytes = 128 * 1024;

}  // namespace quarn::runtime
