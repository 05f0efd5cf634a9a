#pragma once

#include <string>

namespace vesk::testing
{
// Gives a test process folders and a brain port of its own, so no test reads or
// writes the user's files, sees the plug-ins the user installed (~/.lv2,
// ~/.vst3) or reaches a brain the user runs. Made first thing in a test
// program's main, before anything reads the environment: HOME, the XDG folders
// and LV2_PATH point into a fresh owner-only folder (removed with the object),
// VESK_BRAIN_PORT names a port this process holds bound and never listens on,
// and the user's session bus is forgotten. Standard C++ and POSIX only: the
// driver's tests use it too.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    // Empty when nothing was set up; why is then on standard error.
    const std::string& folder() const noexcept { return root; }

private:
    std::string root;
    int portHolder = -1;
};
} // namespace vesk::testing
