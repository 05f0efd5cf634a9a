// veskeq-logic: one subcommand per run, one JSON result line, exit status 0 or 1.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/src/LinuxPlatform.h"

#include <string>
#include <vector>

int main (int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);
    vesk::logic::LinuxDesktop desktop (argc > 0 ? argv[0] : "");
    auto platform = desktop.platform();
    return vesk::logic::run (arguments, platform).exitStatus;
}
