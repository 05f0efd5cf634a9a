#pragma once

namespace vesk::ara
{
// What an ARA host learns about the plug-in before it creates a document
// controller. One configuration per process.
struct Factory
{
    int lowestSupportedApiGeneration;
    int highestSupportedApiGeneration;
    const char* factoryId;
    const char* plugInName;
    const char* manufacturerName;
    const char* informationUrl;
    const char* version;
    const char* documentArchiveId;
    unsigned int supportedPlaybackTransformationFlags;
    bool supportsStoringAudioFileChunks;
};

// A region of the host's ARA document that the plug-in plays.
class PlaybackRegion
{
public:
    virtual ~PlaybackRegion() = default;
    virtual double getStartInPlaybackSeconds() const = 0;
    virtual double getDurationInPlaybackSeconds() const = 0;
};
} // namespace vesk::ara
