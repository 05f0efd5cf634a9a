#pragma once

#include "brain/Change.h"
#include "brain/base/Instance.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vesk::brain
{
struct SavedStyle;
class StyleTable;
}

// The do-no-harm guard: the nine groups of tone moves, what the musician's words
// and styles allow in the current request, and the caps that hold every other
// parameter change to do-no-harm limits.
namespace vesk::brain::guard
{
enum class Group : int
{
    masterWidth = 0,
    masterEq = 1,
    masterGlue = 2,
    beatEqCuts = 3,
    vocalLowCut = 4,
    vocalPresence = 5,
    vocalCompression = 6,
    vocalSaturation = 7,
    deEssing = 8,
};

inline constexpr std::array<Group, 9> allGroups { Group::masterWidth,      Group::masterEq,        Group::masterGlue,
                                                  Group::beatEqCuts,       Group::vocalLowCut,     Group::vocalPresence,
                                                  Group::vocalCompression, Group::vocalSaturation, Group::deEssing };

// "master width" ... "de-essing"; empty outside the nine.
juce::String groupName (Group group);

// The group a parameter of an instance in this role moves, if any.
std::optional<Group> groupOf (Role role, const juce::String& paramId);

// One parameter move of a request that belongs to a group.
struct Move
{
    Group group = Group::masterWidth;
    juce::String instanceId;
    juce::String paramId;
    double from = 0.0;
    double to = 0.0;
};

// The grouped plug-in parameter moves among the changes, in their order.
std::vector<Move> movesOf (const std::vector<Change>& changes);

// Short lower-case phrases that ask for a group's moves.
struct Words
{
    Group group;
    std::vector<const char*> words;
};

const std::vector<Words>& vocabulary();

// "vocal:compRatio" and the like -> the values a style sets, in the order collected.
using StyleValues = std::map<juce::String, std::vector<double>>;

// What the current request allows.
struct Allowance
{
    std::set<Group> groups; // asked for in words
    StyleValues values;     // set by a named built-in style or a fetched saved style

    static Allowance from (const juce::String& requestText, const StyleTable& styles);

    // Every group allowed, by words or by style values.
    std::set<Group> covered() const;
};

// The guard's memory inside the tool desk.
struct State
{
    Allowance allowance;
    std::map<juce::String, double> loudLevels; // "<capture folder>|<instance id>" -> dB
    bool takingBack = false;                   // the mix-health pass writes earlier values back
};

// Appends every numeric value of the saved style's roles to values.
void collectSaved (const SavedStyle& style, StyleValues& values);

// One parameter the guard held back.
struct Capped
{
    juce::String param;
    double requested = 0.0;
    double applied = 0.0;
    juce::String reason;

    // {param, requested, applied, reason}, the numbers rounded to 2 decimals.
    juce::var toVar() const;
};

// One simple limit of the caps table.
struct Rule
{
    Role role;
    const char* param;
    double low, high;
    Group liftedBy;
    const char* reason;
};

const std::vector<Rule>& rules();

// The style key of a role and a parameter: "vocal:compRatio".
juce::String keyOf (Role role, const juce::String& paramId);

using CurrentValue = std::function<std::optional<double> (const juce::String& paramId)>;

// Pulls harmful values of one call back to the limits, in place, unless the
// request allows the move; returns what it changed, in the order the caps ran.
// loudLevelDb: the level the vocal's loud phrases reach at the compressor.
std::vector<Capped> capParams (Role role, std::map<juce::String, double>& requested, const CurrentValue& current,
                               const Allowance& allowance, std::optional<double> loudLevelDb);
} // namespace vesk::brain::guard
