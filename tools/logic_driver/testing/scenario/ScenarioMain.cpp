// veskeq-logic-scenario: veskeq-logic's entry and core over the fake desktop
// and DAW that the file named by VESKEQ_SCENARIO_FILE describes. Built only
// with the tests, for whole-program tests of the brain.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/Scenario.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. The whole list is needed because getenv can only
// look up names that are already known.
extern char** environ;

namespace
{
// One write may take only part of the bytes, so the rest is offered again until nothing is left.
// An error or a zero count ends the loop and drops the remainder.
void writeOut (std::string_view bytes)
{
    while (! bytes.empty())
    {
        const ssize_t n = ::write (1, bytes.data(), bytes.size());
        if (n <= 0)
            return;
        bytes.remove_prefix (static_cast<size_t> (n));
    }
}

// Answers with a JSON line, or "{}" if the object cannot be encoded, and returns the exit status
// for main to pass on.
int refuse (const std::string& problem)
{
    writeOut (vesk::logic::encodeJson (vesk::logic::JsonObject { { "error", problem }, { "ok", false }, { "step", "scenario" } })
                  .value_or ("{}")
              + "\n");
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    const char* file = std::getenv ("VESKEQ_SCENARIO_FILE");
    if (file == nullptr || *file == 0)
        return refuse ("VESKEQ_SCENARIO_FILE names no scenario.");
    std::string problem;
    auto scenario = vesk::logic::fake::Scenario::fromFile (file, problem);
    if (! scenario)
        return refuse (problem);

    auto& desktop = scenario->desktop;
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);
        const auto equals = entry.find ('=');
        const auto name = entry.substr (0, equals);
        // A value the scenario gives wins over the inherited one, and the variable naming the
        // scenario file itself is held back from the driver.
        if (name.rfind ("VESKEQ_", 0) == 0 && name != "VESKEQ_SCENARIO_FILE" && desktop.environment.count (name) == 0)
            desktop.environment[name] = entry.substr (equals + 1);
    }
    char resolved[PATH_MAX];
    if (argc > 0 && ::realpath (argv[0], resolved) != nullptr)
        desktop.driverPath = resolved;
    desktop.echo = writeOut;

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);
    auto platform = desktop.platform();
    const auto outcome = vesk::logic::run (arguments, platform);
    // Saved whatever the exit status, so the next run over this file continues from the state a
    // failed run left too.
    scenario->save (file);
    return outcome.exitStatus;
}
