#pragma once
// Channel strips: the selected track's and the output's, their Audio FX slots
// in on-screen order, the place a plug-in subcommand acts on, the strip top
// revealed in a short window, and the slots' plug-in menus and windows.

#include "tools/logic_driver/src/Logic.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::logic
{
struct ChannelStrip
{
    struct Slot
    {
        AX element;
        // Absent for an empty slot; present (maybe empty) for an occupied one.
        std::optional<std::string> loadedName;

        // Either name contains the other, ignoring case; the empty name holds nothing.
        bool holds (const std::string& name) const;
    };

    AX root;

    static const std::set<std::string>& outputNames();
    static Result<ChannelStrip> forSelectedTrack (Context& ctx, const AX& root, const std::string& trackName);
    static Result<std::optional<ChannelStrip>> forInspectorOutput (Context& ctx, const AX& root);
    static std::optional<ChannelStrip> forMixerOutput (const AX& root);
    static std::optional<AX> outputItem (const AX& area);

    std::vector<Slot> slots() const;
    bool isAudio() const;
    std::optional<AX> channelModeButton() const;
};

namespace strips
{
// The Inspector's strip area.
std::optional<AX> mixerArea (const AX& root);
}

namespace commands
{
using Undo = std::optional<RestoreAction>;

// Folds Quick Help, then the Inspector's Region and Track sections, until
// `button` shows below the top of the strip area; answers what unfolds them.
Result<Undo> revealStripTop (Context& ctx, const AX& root, const AX& button, const std::string& what, const std::string& step);

// Where a plug-in subcommand acts: a track's strip or the output's.
struct Target
{
    JsonObject details;
    std::function<Result<ChannelStrip>()> strip;
    std::function<Result<Undo> (const ChannelStrip&, std::int64_t slot)> reveal;
};

Result<Target> trackTarget (Context& ctx, const AX& root, const Logic& logic, std::int64_t index, const std::string& step);
// Shows the Mixer when the Inspector has no output strip; its restore goes
// onto the run's restore list.
Result<Target> outputTarget (Context& ctx, const AX& root, const Logic& logic, const std::string& step);

// The slots' plug-in menus and the plug-in windows.
Result<AX> openPluginMenu (Context& ctx, const AX& slot, const Logic& logic);
Result<AX> submenu (Context& ctx, const std::string& title, const AX& menu);
std::optional<AX> item (const std::string& title, const AX& menu);
// Answers the format entry it pressed ("Stereo" when the wanted one was not
// offered), or nothing when the plug-in has no format submenu.
Result<std::optional<std::string>> chooseAudioUnit (Context& ctx, const std::string& name, const std::string& mode, const AX& audioUnits);
std::vector<AX> pluginWindows (const Logic& logic);
int closePluginWindows (const Logic& logic);
} // namespace commands
} // namespace vesk::logic
