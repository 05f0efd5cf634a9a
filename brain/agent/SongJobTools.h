#pragma once

#include "brain/agent/ToolUnit.h"
#include "brain/mix/GenreReference.h"

namespace vesk::brain
{
class NoteTools;

// The long jobs on the whole song: capturing it, its structure, the master's
// measures, the take review, separation, the judged mix and a reference match.
// Each runs on the song workspace the desk holds.
class SongJobTools : public ToolUnit
{
public:
    explicit SongJobTools (EngineerTools& desk);
    static const std::vector<ToolRow<SongJobTools>>& tools();

    // The built-in genre references the judged mix and the mix-health pass compare with.
    const mix::ReferenceSet& references() const noexcept { return genreReferences; }

private:
    NoteTools& noteTools;
    mix::ReferenceSet genreReferences = mix::ReferenceSet::embedded();
};
} // namespace vesk::brain
