#include "common/ChildSpawn.h"

#include <cerrno>

extern char** environ;

namespace vesk::spawn
{
ChildSetup::ChildSetup()
{
    posix_spawn_file_actions_init (&fileActions);
    posix_spawnattr_init (&attributes);
    // A group of its own: the terminal's Ctrl-C for us does not reach it, and a
    // kill of the group reaches whatever it starts. (A new session would fail
    // whenever this process leads its own group, as a program started from a
    // shell does.)
    ready = posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP) == 0 && posix_spawnattr_setpgroup (&attributes, 0) == 0;
}

ChildSetup::~ChildSetup()
{
    posix_spawn_file_actions_destroy (&fileActions);
    posix_spawnattr_destroy (&attributes);
}

int ChildSetup::spawn (pid_t& pid, const char* program, char* const argv[], bool searchPath)
{
    if (! ready)
        return EINVAL;
    // Last, so the caller's dup2s from higher descriptors have run first.
    if (const int closing = posix_spawn_file_actions_addclosefrom_np (&fileActions, 3); closing != 0)
        return closing;
    return searchPath ? ::posix_spawnp (&pid, program, &fileActions, &attributes, argv, environ)
                      : ::posix_spawn (&pid, program, &fileActions, &attributes, argv, environ);
}
} // namespace vesk::spawn
