/*
 * Supplies the default answers of a session that cannot move plug-ins or request permissions;
 * subclasses override what they support.
 */
#include "brain/logic/LogicSession.h"

namespace vesk::brain
{
bool LogicPluginSlot::isVeskEq() const
{
    // An empty name is a prefix of any text, so it would otherwise match below.
    if (plugin.isEmpty())
        return false;
    const juce::String own ("VeskEQ");
    // Either text may be the shorter: "Vesk" passes the first test, "VeskEQ 2" the second.
    return own.startsWithIgnoreCase (plugin) || plugin.startsWithIgnoreCase (own);
}

bool LogicSession::interfaceAllowedNow() const { return true; }
juce::StringArray LogicSession::setupNotes() const { return {}; }
juce::String LogicSession::settingsUrl() const { return {}; }

LogicResult LogicSession::requestPermissions()
{
    return { false, "Not supported." };
}

juce::String LogicSession::cannotMakeRoomText()
{
    return "The Logic driver cannot move other plug-ins, so it cannot make room in the first slot.";
}

juce::String LogicSession::cannotMoveText()
{
    return "The Logic driver cannot move other plug-ins.";
}

LogicInsert LogicSession::insertVeskEqAtTop (int)
{
    return { false, cannotMakeRoomText(), 0 };
}

LogicResult LogicSession::removeVeskEqFromTop (int)
{
    return { false, cannotMoveText() };
}
} // namespace vesk::brain
