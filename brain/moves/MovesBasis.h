#pragma once

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/arrange/ArrangeModel.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/base/Instance.h"

#include <memory>
#include <optional>
#include <vector>

// What the moves tools work on: the captured song in bars, an open reader of its
// capture, the clips that stand for one vocal and the beat under it.
namespace vesk::brain::movesbasis
{
struct Basis
{
    std::optional<arrange::Song> song; // kept whenever it could be read, even with an error
    std::unique_ptr<arrange::CaptureStore> store; // null unless everything succeeded
    juce::String error; // empty when usable

    Basis() = default;
    Basis (Basis&&) = default;
    Basis& operator= (Basis&&) = default;
    Basis (const Basis&) = delete;
    Basis& operator= (const Basis&) = delete;
};

// The song analysed from the capture folder; an error without either.
Basis openBasis (const juce::File& captureFolder, const std::optional<analysis::SongModel>& song);

// The instance's arranged clips when it plays a rendered arrangement, else its whole capture.
std::vector<arrange::Clip> basisOf (const Instance& instance, const arrange::CaptureStore& store, const juce::File& folder);

// Every instrumental capture but leaveOut summed to mono on the host timeline,
// padded with zeros to minLength unless empty.
std::vector<float> beatMono (const std::optional<analysis::SongModel>& song, const Basis& basis, const juce::String& leaveOut,
                             std::size_t minLength);
} // namespace vesk::brain::movesbasis
