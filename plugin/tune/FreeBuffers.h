#pragma once

// Gives back the memory of every vector named (clear would keep it).
namespace vesk::tune
{
template <typename... Vectors>
void freeBuffers (Vectors&... vectors)
{
    (Vectors().swap (vectors), ...);
}
} // namespace vesk::tune
