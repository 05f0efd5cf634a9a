/*
 * Passes each read, write and remove to one process-wide SecretStore, chosen on first use and then
 * kept. The store and the file folder are shared state behind a single mutex. A folder set after
 * the choice has no effect until setStore puts null in place and the next use chooses again.
 */
#include "brain/online/Keychain.h"

#include "brain/online/FileSecretStore.h"
#include "brain/online/SecretServiceStore.h"
#include "common/Folders.h"

#include <mutex>

namespace vesk::brain::keychain
{
namespace
{
std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<SecretStore>& installed()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

juce::File& fileFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

void setFileFolder (const juce::File& folder)
{
    std::lock_guard<std::mutex> g (lock());
    fileFolder() = folder;
}

void setStore (std::shared_ptr<SecretStore> store)
{
    std::lock_guard<std::mutex> g (lock());
    installed() = std::move (store);
}

// The lock covers the choice, not the work done with the store. Each caller gets its own
// shared_ptr, so a store replaced by setStore lives on until calls already using it are finished.
std::shared_ptr<SecretStore> currentStore()
{
    std::lock_guard<std::mutex> g (lock());
    auto& store = installed();
    if (store == nullptr)
    {
        if (SecretServiceStore::isOffered())
        {
            store = std::make_shared<SecretServiceStore>();
            store->logWhereKept();
        }
        else
        {
            auto folder = fileFolder();
            // A default File means that no folder was set.
            if (folder == juce::File())
                folder = folders::supportFolder().getChildFile ("Secrets");
            store = std::make_shared<FileSecretStore> (folder);
            // A folder not made yet is named when the first secret makes it.
            if (folder.isDirectory())
                store->logWhereKept();
        }
    }
    return store;
}

bool write (const juce::String& service, const juce::String& account, const juce::String& value)
{
    return currentStore()->write (service, account, value);
}

juce::String read (const juce::String& service, const juce::String& account)
{
    return currentStore()->read (service, account);
}

bool remove (const juce::String& service, const juce::String& account)
{
    return currentStore()->remove (service, account);
}
} // namespace vesk::brain::keychain
