#pragma once

#include "brain/analysis/AnalysisContent.h"
#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisTimeline.h"

#include <functional>
#include <vector>

// The song model's vocal layer from the vocal captures: the lead's sounding time,
// the takes with their roles, pickups and tails, and the adlibs with their slots.
namespace vesk::brain::analysis
{
struct VocalSource
{
    std::reference_wrapper<const InstanceInfo> info;
    std::reference_wrapper<const TimelineAudio> audio;
    ContentClass contentClass = ContentClass::leadVocal;
};

// Appends to the model's leadActivity, vocalTakes and adlibs (its sections must be
// filled), then sorts the takes and adlibs by start sample.
void findVocals (const std::vector<VocalSource>& sources, const BarGrid& grid, SongModel& model);
} // namespace vesk::brain::analysis
