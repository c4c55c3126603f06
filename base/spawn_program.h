#pragma once
// Starting another program without a shell: its arguments are one argv
// array, whatever they hold.
#include <spawn.h>
#include <sys/types.h>

namespace chronode {

struct SpawnOptions {
  bool searchPath = false;  // argv[0] is looked up on PATH
  bool newSession = false;  // the terminal's Ctrl-C does not reach it
};

// Starts argv[0] with the descriptors actions gives it, the environment,
// an empty signal mask and every signal at its default (a server thread
// may block or ignore some). Returns 0 and sets pid, or the error number.
int spawnProgram(pid_t& pid, char* const argv[], const posix_spawn_file_actions_t& actions, SpawnOptions options = {});

}  // namespace chronode
