#pragma once

#include "brain/Change.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolUnit.h"

#include <optional>

namespace vesk::brain
{
class LogicTrackTools;

// The notes of a vocal in graph mode: reading them, editing them one by one, and
// fixing the pitch findings of a take review.
class NoteTools : public ToolUnit
{
public:
    explicit NoteTools (EngineerTools& desk);
    static const std::vector<ToolRow<NoteTools>>& tools();
    using RestoreResult = EngineerTools::RestoreResult;

    juce::var getNotes (const juce::var& args) const;
    juce::var editNotes (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var fixNotes (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    RestoreResult restoreNoteEdits (const Change& change, const RestoreLimits& limits = {});

    // Adds a "notePass" hint to every track of a take review with a pitch finding.
    void annotateTakeReview (juce::var& result) const;
    // "A4" 69, "C#5" 73, "Bb3" 58; nothing for anything else.
    static std::optional<int> midiOfPitchName (const juce::String& name);

private:
    LogicTrackTools& trackTools;
};
} // namespace vesk::brain
