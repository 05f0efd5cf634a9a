#include "brain/jobs/JobReview.h"

#include "brain/ToolResults.h"
#include "brain/analysis/AnalysisTakeReview.h"
#include "brain/base/ToolText.h"
#include "brain/jobs/JobStructure.h"

namespace vesk::brain
{
juce::var TakeReviewer::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    const auto choice = chooseCaptureFolder (args, env.sessionsDir, workspace);
    if (! choice.folder)
        return errorResult (choice.error);
    const auto folder = *choice.folder;

    // The review reads the takes of a model made from this folder. The structure
    // job gets no cancel flag: a review, once started, runs to its end.
    const JobContext uncancelled { context.changes, context.progress, nullptr };
    if (! workspace.song || workspace.folder != folder)
    {
        auto structure = SongStructure (env).run (tooltext::object ({ { "session_dir", folder.getFullPathName() } }), uncancelled, workspace);
        // A failed analysis may leave another folder's model behind: never review with it.
        if (! workspace.song || structure.hasProperty ("error"))
            return structure;
    }

    context.report ("Listening to the vocal takes...");
    return analysis::reviewTakes (folder, *workspace.song).toVar();
}
} // namespace vesk::brain
