/*
 * Lists, renames or deletes saved styles on request; a plain list or a failed rename is answered
 * to the sender alone, while other handled requests send the current list to all registered
 * instances.
 */
#include "brain/StyleMessages.h"

#include "brain/Session.h"

namespace vesk::brain
{
bool answerStyleMessage (SavedStyles& styles, Session& session, const juce::String& senderId, const juce::String& type,
                         const juce::var& body)
{
    juce::String error;
    if (type == "list_my_styles")
    {
        session.sendTo (senderId, styles.message());
        return true;
    }
    if (type == "rename_my_style")
        error = styles.rename (body["name"].toString(), body["newName"].toString());
    else if (type == "delete_my_style")
        styles.remove (body["name"].toString());
    else
        return false;

    if (error.isNotEmpty())
    {
        session.sendTo (senderId, styles.message (error));
        return true;
    }
    const auto reply = styles.message();
    session.broadcast (reply);
    // broadcast does not reach consoles, so a sender without an instance record gets its own copy.
    if (! session.find (senderId))
        session.sendTo (senderId, reply);
    return true;
}
} // namespace vesk::brain
