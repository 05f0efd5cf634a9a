/*
 * Keeps secrets as one JSON tree, service then account then value, in a single file. Reading,
 * writing and removing each take the mutex, load the whole tree and work on that copy; a change is
 * then saved by replacing the whole file. Folder and file are checked again on each call, because
 * owner or permission bits may have changed since the last one. The private helpers take no lock
 * themselves: they rely on the public method holding it, and locking again there would deadlock.
 */
#include "brain/online/FileSecretStore.h"

#include "common/AtomicFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::brain
{
namespace
{
void logRefusal (const juce::File& what)
{
    juce::Logger::writeToLog ("Secrets: " + what.getFullPathName()
                              + " is open to other users or not this user's, so VeskEQ keeps no secret there.");
}
} // namespace

FileSecretStore::FileSecretStore (juce::File folder) : dir (std::move (folder)) {}

juce::String FileSecretStore::describe() const
{
    return "an owner-only file in " + dir.getFullPathName();
}

bool FileSecretStore::prepareFolder (bool create)
{
    const auto path = dir.getFullPathName().toStdString();
    struct stat st {};
    // lstat does not follow links, so a symbolic link standing where the folder should be fails
    // the directory test below.
    if (::lstat (path.c_str(), &st) != 0)
    {
        if (errno != ENOENT || ! create)
            return false;
        if (! dir.getParentDirectory().createDirectory())
            return false;
        const bool made = ::mkdir (path.c_str(), 0700) == 0;
        // EEXIST means someone else made the folder after the first lstat. That is accepted, but
        // the second lstat makes it pass the same owner and type checks.
        if (! made && errno != EEXIST)
            return false;
        if (::lstat (path.c_str(), &st) != 0)
            return false;
        if (made)
            logWhereKept();
    }
    if (! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid())
    {
        logRefusal (dir);
        return false;
    }
    // Our own folder with looser bits (an old umask, a copy) is closed again.
    if ((st.st_mode & 077) != 0 && ::chmod (path.c_str(), 0700) != 0)
    {
        logRefusal (dir);
        return false;
    }
    return true;
}

FileSecretStore::FileState FileSecretStore::checkFile()
{
    const auto path = file().getFullPathName().toStdString();
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0)
        return errno == ENOENT ? FileState::absent : FileState::refused;
    // Unlike the folder, a file with loose bits is refused, not repaired: 0644 & 077 leaves 044,
    // so its content is not used.
    if (! S_ISREG (st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    {
        logRefusal (file());
        return FileState::refused;
    }
    return FileState::usable;
}

// ok tells "nothing stored yet" (true, empty object) from "must not be used" (false). Callers have
// to test it before touching the result.
juce::var FileSecretStore::load (bool& ok)
{
    ok = false;
    if (! prepareFolder (false))
    {
        // No folder yet means no secrets yet.
        ok = ! dir.exists();
        return juce::var (new juce::DynamicObject());
    }
    switch (checkFile())
    {
        case FileState::absent:
            ok = true;
            return juce::var (new juce::DynamicObject());
        case FileState::refused:
            return {};
        case FileState::usable:
            break;
    }
    ok = true;
    auto parsed = juce::JSON::parse (file().loadFileAsString());
    // Content that is not a JSON object counts as empty, so callers can use the root object
    // without a null check.
    if (parsed.getDynamicObject() == nullptr)
        return juce::var (new juce::DynamicObject());
    return parsed;
}

bool FileSecretStore::save (const juce::var& all)
{
    return files::replaceAtomically (file(), juce::JSON::toString (all), 0600);
}

bool FileSecretStore::write (const juce::String& service, const juce::String& account, const juce::String& value)
{
    std::lock_guard<std::mutex> g (lock);
    if (! prepareFolder (true) || checkFile() == FileState::refused)
        return false;
    bool ok = false;
    auto all = load (ok);
    if (! ok)
        return false;
    auto* root = all.getDynamicObject();
    auto entry = root->getProperty (service);
    if (entry.getDynamicObject() == nullptr)
    {
        entry = juce::var (new juce::DynamicObject());
        root->setProperty (service, entry);
    }
    entry.getDynamicObject()->setProperty (account, value);
    return save (all);
}

juce::String FileSecretStore::read (const juce::String& service, const juce::String& account)
{
    std::lock_guard<std::mutex> g (lock);
    bool ok = false;
    const auto all = load (ok);
    if (! ok)
        return {};
    const auto value = all[juce::Identifier (service)][juce::Identifier (account)];
    return value.isString() ? value.toString() : juce::String();
}

bool FileSecretStore::remove (const juce::String& service, const juce::String& account)
{
    std::lock_guard<std::mutex> g (lock);
    bool ok = false;
    auto all = load (ok);
    if (! ok)
        return false;
    auto entry = all[juce::Identifier (service)];
    // Removing what is not there succeeds without rewriting the file.
    if (entry.getDynamicObject() == nullptr || ! entry.getDynamicObject()->hasProperty (account))
        return true;
    entry.getDynamicObject()->removeProperty (account);
    // A service left without accounts is dropped too, so no empty objects pile up.
    if (entry.getDynamicObject()->getProperties().isEmpty())
        all.getDynamicObject()->removeProperty (service);
    return save (all);
}
} // namespace vesk::brain
