#pragma once

#include "brain/LlmBackend.h"
#include "brain/mix/StyleTable.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace vesk::brain
{
class Session;

// One learned preference of the musician.
struct PreferenceLine
{
    juce::String id;    // hash of topic and text
    juce::String topic; // at most one line per topic is offered to the model
    juce::String text;
    int evidence = 0;   // requests that taught it, less those undone
    std::int64_t lastSeen = 0;
};

// The musician's lasting taste, learned from the requests they make and keep, in
// "preferences.json". Shared by all projects.
class PreferenceMemory
{
public:
    static constexpr size_t maxLines = 60;
    static constexpr size_t maxTaughtPerProject = 50;
    static constexpr int offeredLines = 8;

    struct Derived
    {
        juce::String topic;
        juce::String text;
    };

    PreferenceMemory (const juce::File& file, StyleTable styles);

    // Keyword rules over the request and its change summaries.
    std::vector<Derived> derive (const juce::String& request, const juce::var& changes) const;

    // Asks the model for at most three lasting-taste sentences; empty on any failure.
    static std::vector<Derived> deriveWithModel (LlmBackend& backend, const juce::String& request, const juce::String& reply,
                                                 const juce::var& changes);

    void learn (const juce::String& project, const std::vector<Derived>& derived, std::int64_t nowMs);
    void withdraw (const juce::String& project);
    bool remove (const juce::String& id);

    juce::String promptSection() const;
    juce::var message() const;

    // "list_preferences" and "delete_preference"; false for other types.
    bool handleMessage (Session& session, const juce::String& instanceId, const juce::String& type, const juce::var& body);

    std::vector<PreferenceLine> lines() const;

    // Keeps only letters, digits, space and ,.-'/%+()&, single-spaced, at most limit characters.
    static juce::String cleaned (const juce::String& text, int limit);
    static juce::String idFor (const juce::String& topic, const juce::String& text);
    static juce::String fileTime (std::int64_t ms);

private:
    void load();
    void saveLocked() const;
    std::vector<PreferenceLine> rankedLocked() const;

    mutable std::mutex mutex;
    const juce::File file;
    const StyleTable styles;
    std::map<juce::String, PreferenceLine> entries;
    std::map<juce::String, std::vector<std::vector<juce::String>>> taught;
};
} // namespace vesk::brain
