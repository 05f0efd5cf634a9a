#pragma once

#include "brain/mix/SavedStyles.h"

#include <juce_core/juce_core.h>

namespace vesk::brain
{
class Session;

// Answers list_my_styles, rename_my_style and delete_my_style from a peer of the
// session; false for other types.
bool answerStyleMessage (SavedStyles& styles, Session& session, const juce::String& senderId, const juce::String& type,
                         const juce::var& body);
} // namespace vesk::brain
