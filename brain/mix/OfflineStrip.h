#pragma once

#include "brain/base/Instance.h"
#include "brain/mix/OfflineMaster.h"
#include "dsp/TempoDelay.h"

#include <cstddef>
#include <vector>

// The plug-in's channel strip run offline over a track's captured audio, and
// the placement of the result in a mix with the fader and pan Logic shows.
namespace vesk::brain::offline
{
// One vector per channel, all as long as the first.
using Channels = std::vector<std::vector<float>>;

// Runs the instance's strip over the audio in place, with its current settings;
// tempo drives the synced delay. Only the gate's look-ahead is compensated.
void renderStrip (Channels& channels, double sampleRate, const Instance& instance, double tempoBpm);

// The delay choice a spaceDelayTime value selects: nearest, halves to even,
// limited to the five divisions.
dsp::TempoDelay::Division delayDivisionFor (double choice);

// Adds the track into the mix from index start: mono by the equal-power pan
// law, stereo by the balance law; nothing at -99 dB or below. Whatever runs
// past the mix's end is cut.
void placeInMix (const Channels& channels, std::size_t start, double faderDb, double pan, Stereo& mix);
} // namespace vesk::brain::offline
