#pragma once
// One run of the driver: parse the command line, run one subcommand, answer
// one result line and the exit status.

#include "tools/logic_driver/src/Args.h"
#include "tools/logic_driver/src/Platform.h"
#include "tools/logic_driver/src/Result.h"

#include <string>
#include <vector>

namespace vesk::logic
{
class Context;

extern const char* const usage;

using Handler = Result<JsonObject> (*) (Context&, const Args&);

struct Subcommand
{
    const char* name;
    Handler handler;
    const char* options; // as --help shows them
    const char* summary;
};

// The subcommands in the order they are compared.
const std::vector<Subcommand>& dispatchTable();

struct RunOutcome
{
    int exitStatus = 1;
    std::string resultLine;
};

// What `veskeq-logic --help` (or -h) prints: the usage, then each subcommand on
// a line of its own with its options.
std::string helpText();

// `arguments` are the process's arguments after the program path. A first
// argument --help or -h prints helpText() and answers status 0, with no result line.
RunOutcome run (const std::vector<std::string>& arguments, Platform& platform);

// Writes the result object (with "ok" set) as one line in two writes and
// answers the exit status that agrees with what was written.
RunOutcome emit (Platform& platform, JsonObject result, bool ok);
RunOutcome fail (Platform& platform, const DriverError& error);

// A progress line, its keys in the given order; silent when it cannot be encoded.
void writeProgress (Platform& platform, const JsonOrdered& members);
} // namespace vesk::logic
