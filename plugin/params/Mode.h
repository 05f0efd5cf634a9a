#pragma once

namespace vesk::eq
{
// The processor modes, in the order of the "mode" parameter's choices.
enum class Mode
{
    Vocal = 0,
    Track = 1,
    Master = 2
};
} // namespace vesk::eq
