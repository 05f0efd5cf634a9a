#pragma once

#include <cstddef>
#include <cstdint>

// The face of the libtorch module the brain opens on its first separation: plain
// C, so neither side's C++ library or JUCE crosses it. Every message is written
// NUL-terminated into the caller's buffer, cut to its size.
extern "C"
{
// Bumped whenever a function below changes, so a stale module is refused.
constexpr int veskTorchStemsAbi = 1;

struct VeskTorchModel;

int veskTorchStemsAbiVersion();

// Null with the message on failure.
VeskTorchModel* veskTorchLoad (const char* path, char* error, std::size_t errorSize);

// The archive's "sources" text; null when the archive has none.
const char* veskTorchSources (const VeskTorchModel* model, std::size_t* length);

// One chunk: input 2 x n planar; output stems x 2 x n planar, block 2k + c taken
// from network output order[k], channel c. 0 when done, 1 when the output's shape
// is not [1, stems, 2, n] (or not a tensor), 2 on any other failure (message).
int veskTorchRun (VeskTorchModel* model, const float* input, float* output, std::int64_t n, const int* order, int stems,
                  char* error, std::size_t errorSize);

void veskTorchFree (VeskTorchModel* model);
}
