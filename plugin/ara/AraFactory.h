#pragma once

#include <cstddef>

namespace vesk::ara
{
class DocumentController;
class Host;

// What an ARA host learns about the plug-in before it creates a document
// controller, and the three entry points it calls. One configuration per process.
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
    const char* const* compatibleDocumentArchiveIds;
    std::size_t compatibleDocumentArchiveIdCount;
    const int* analyzeableContentTypes;
    std::size_t analyzeableContentTypeCount;
    unsigned int supportedPlaybackTransformationFlags;
    bool supportsStoringAudioFileChunks;

    void (*initializeAra) (int apiGeneration);
    void (*uninitializeAra)();
    // The new controller belongs to the host until it hands it back.
    DocumentController* (*createDocumentControllerWithDocument) (Host& host, const char* documentName);
    void (*destroyDocumentController) (DocumentController* controller);
};
} // namespace vesk::ara
