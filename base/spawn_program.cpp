// posix_spawn with the signal state a fresh program expects.
#include "spawn_program.h"

#include <csignal>

extern char** environ;

namespace chronode {

// An exec'd program inherits the caller's signal mask and its ignored signals, so both are reset
// here.
int spawnProgram(pid_t& pid, char* const argv[], const posix_spawn_file_actions_t& actions, SpawnOptions options) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and the default set are applied only when their flags are set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attributes, flags);
  // Both calls return the error number itself, so it is kept in rc while the attributes are
  // destroyed on success and failure alike.
  const int rc = options.searchPath ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ)
                                    : posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return rc;
}

}  // namespace chronode
