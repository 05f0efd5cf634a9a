#include "plugin/editor/EditorFactory.h"
#include "plugin/graph/AraDocument.h"
#include "plugin/graph/NoteProtocol.h"
#include "plugin/processor/VeskEqProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    vesk::plugin::installVeskEqEditor();
    return new VeskEqProcessor();
}

// The ARA entry; a host with ARA support asks the plug-in for its factory here.
const vesk::ara::Factory* createARAFactory()
{
    return vesk::graph::VeskDocumentController::createFactory();
}
