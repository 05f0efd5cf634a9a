#pragma once

#include "brain/jobs/JobContext.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vesk::brain
{
class ChangeSet;
class EngineerTools;
class HostGatedLogicSession;
class HostGatedMixer;
class Session;
struct SongWorkspace;

// One family of the engineer's tools: it owns its state and names its tools in a
// table of rows. The desk builds every unit once and dispatches calls to the rows.
class ToolUnit
{
public:
    explicit ToolUnit (EngineerTools& desk);
    virtual ~ToolUnit() = default;

    ToolUnit (const ToolUnit&) = delete;
    ToolUnit& operator= (const ToolUnit&) = delete;

    // A request starts; what a unit keeps for one request only is reset here.
    virtual void beginRequest (const juce::String& promptText) { juce::ignoreUnused (promptText); }

protected:
    const JobTiming& timing() const noexcept { return env.timing; }

    EngineerTools& desk;
    Session& session;
    HostGatedMixer& mixer;
    HostGatedLogicSession& logic;
    JobEnvironment& env;
    SongWorkspace& songWorkspace;
};

// What else a tool is, beside what it runs.
namespace toolkind
{
constexpr unsigned logicOnly = 1; // needs Logic itself: refused while the plug-ins run in GarageBand
constexpr unsigned job = 2;       // a long job, after which the agent allows the larger step budget
} // namespace toolkind

// One tool of a unit: the name the model calls, what runs, its toolkind bits, and what
// is done to its result afterwards (nothing when `after` is null). A unit lists its
// rows in a static `tools()`; adding a tool is one row there and its declaration in
// the declarations text.
template <typename Unit>
struct ToolRow
{
    using Run = juce::var (*) (Unit&, const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    using After = void (*) (Unit&, juce::var& result);

    const char* name;
    Run run;
    unsigned kind = 0;
    After after = nullptr;
};
} // namespace vesk::brain
