#pragma once
// Under a capped address space (ulimit -v) each thread's first allocation
// reserves an allocator arena of 64 MiB of it, and a replay's dozen reading
// and counting threads could leave its measurements no room. There the
// allocator is kept to two arenas, which the threads share.
#include <malloc.h>
#include <sys/resource.h>

namespace chronode::native {

inline void fewArenasUnderACap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
}

}  // namespace chronode::native
