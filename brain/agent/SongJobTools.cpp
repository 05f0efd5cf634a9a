/*
 * Connects the names of the whole-song tools to the job classes that do the work. Each row builds
 * a job object for that one call and runs it with the arguments, the job context and the shared
 * song workspace. The job object is gone when the call ends, so it carries nothing over to the
 * next.
 */
#include "brain/agent/SongJobTools.h"

#include "brain/agent/EngineerTools.h"
#include "brain/agent/NoteTools.h"
#include "brain/jobs/JobCapture.h"
#include "brain/jobs/JobJudge.h"
#include "brain/jobs/JobMaster.h"
#include "brain/jobs/JobReference.h"
#include "brain/jobs/JobReview.h"
#include "brain/jobs/JobSeparate.h"
#include "brain/jobs/JobStructure.h"

namespace vesk::brain
{
// noteTools is a reference into the desk, so that unit must outlive this one.
SongJobTools::SongJobTools (EngineerTools& deskToUse) : ToolUnit (deskToUse), noteTools (deskToUse.unit<NoteTools>()) {}

const std::vector<ToolRow<SongJobTools>>& SongJobTools::tools()
{
    // Three rows carry the job kind: capture, structure and separation. The review row spells out
    // kind 0 only to reach the field after it, a hook that lets NoteTools annotate the finished
    // result.
    static const std::vector<ToolRow<SongJobTools>> rows {
        { "capture_song", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return SongCapture (t.env).run (SongCapture::parseOptions (a), x, t.songWorkspace); }, toolkind::job },
        { "get_song_structure", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return SongStructure (t.env).run (a, x, t.songWorkspace); }, toolkind::job },
        { "measure_master", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return MasterMeasure (t.env).run (a, x, t.songWorkspace); } },
        { "review_takes", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TakeReviewer (t.env).run (a, x, t.songWorkspace); }, 0,
          [] (SongJobTools& t, juce::var& result) { t.noteTools.annotateTakeReview (result); } },
        { "separate_track", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TrackSeparator().run (a, x, t.songWorkspace); }, toolkind::job },
        { "judge_mix", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return MixJudge (t.env, t.genreReferences).run (a, x, t.songWorkspace); } },
        { "match_reference", [] (SongJobTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return ReferenceMatcher (t.env).run (a, x, t.songWorkspace); } },
    };
    return rows;
}
} // namespace vesk::brain
