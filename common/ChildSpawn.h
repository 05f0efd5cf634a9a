#pragma once

#include <spawn.h>
#include <sys/types.h>

// How both programs start an outside program: from an argument vector (never a
// shell), in a process group of its own, and with none of this process's
// descriptors but the standard three, so a child never holds a listening
// socket, a client connection or an open file of ours.
namespace vesk::spawn
{
class ChildSetup
{
public:
    ChildSetup();
    ~ChildSetup();

    ChildSetup (const ChildSetup&) = delete;
    ChildSetup& operator= (const ChildSetup&) = delete;

    // False when the spawn attributes could not be made; spawn then fails.

    // For the caller's own redirections of descriptors 0, 1 and 2 (opens, dup2s).
    posix_spawn_file_actions_t* actions() noexcept { return &fileActions; }

    // Starts the program after the caller's redirections, closing every other
    // descriptor in the child. `searchPath` looks the program up on PATH. Returns
    // posix_spawn's result (0 when started).
    int spawn (pid_t& pid, const char* program, char* const argv[], bool searchPath);

private:
    posix_spawn_file_actions_t fileActions;
    posix_spawnattr_t attributes;
    bool ready = false;
};
} // namespace vesk::spawn
