/*
 * Keeps secrets as libsecret items through blocking calls. isOffered needs no instance, so it can
 * settle whether this store is usable before one is made. write, read and remove share one schema
 * and the same two attribute names, which is how an item stored by one is found by the others.
 * libsecret errors are caught in an ErrorHolder and come out as false or an empty text, with their
 * message dropped.
 */
#include "brain/online/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

namespace vesk::brain
{
namespace
{
// With SECRET_SCHEMA_NONE the schema's name takes part in the match as well, so changing it or an
// attribute name would leave items stored earlier out of reach. The null entry ends the attribute
// list.
const SecretSchema* schema()
{
    static const SecretSchema s = {
        "com.dralin.veskeq.Secret",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &s;
}

// Owns a GError and frees it on every way out.
struct ErrorHolder
{
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error != nullptr)
            g_error_free (error);
    }
};

template <typename T>
struct Unref
{
    void operator() (T* p) const { g_object_unref (p); }
};

// Asked before libsecret is used, because GDBus may try to launch a bus when it finds none. A set
// but empty address does not count, and the runtime folder must be an absolute path, as juce::File
// needs one.
bool sessionBusNamed()
{
    if (const auto* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return true;
    if (const auto* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return juce::File (juce::String (runtime)).getChildFile ("bus").exists();
    return false;
}
} // namespace

bool SecretServiceStore::isOffered()
{
    if (! sessionBusNamed())
        return false;

    ErrorHolder e;
    std::unique_ptr<SecretService, Unref<SecretService>> service (
        secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error));
    if (service == nullptr)
        return false;

    // A GError pointer must be null when a call receives it, so the second call has a holder of
    // its own.
    ErrorHolder e2;
    std::unique_ptr<SecretCollection, Unref<SecretCollection>> collection (
        secret_collection_for_alias_sync (service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e2.error));
    // A service can run without a default collection; the lookup then gives null, possibly with no
    // error, so the pointer decides and not e2.
    return collection != nullptr;
}

juce::String SecretServiceStore::describe() const
{
    return "the desktop's Secret Service";
}

bool SecretServiceStore::write (const juce::String& service, const juce::String& account, const juce::String& value)
{
    ErrorHolder e;
    const auto label = "VeskEQ (" + service + ")";
    // The attributes are a variable argument list of name and value pairs; the last null ends it,
    // and without it libsecret would read on past the arguments.
    const gboolean stored = secret_password_store_sync (schema(), SECRET_COLLECTION_DEFAULT,
                                                        label.toRawUTF8(), value.toRawUTF8(), nullptr, &e.error,
                                                        "service", service.toRawUTF8(),
                                                        "account", account.toRawUTF8(),
                                                        nullptr);
    return stored == TRUE && e.error == nullptr;
}

juce::String SecretServiceStore::read (const juce::String& service, const juce::String& account)
{
    ErrorHolder e;
    gchar* found = secret_password_lookup_sync (schema(), nullptr, &e.error,
                                                "service", service.toRawUTF8(),
                                                "account", account.toRawUTF8(),
                                                nullptr);
    // Null stands for both "nothing stored" and "lookup failed", and the caller gets an empty text
    // for either.
    if (found == nullptr)
        return {};
    const auto text = juce::String::fromUTF8 (found);
    // Wipes the memory as it frees it, so the text has to be copied out first.
    secret_password_free (found);
    return text;
}

bool SecretServiceStore::remove (const juce::String& service, const juce::String& account)
{
    ErrorHolder e;
    secret_password_clear_sync (schema(), nullptr, &e.error,
                                "service", service.toRawUTF8(),
                                "account", account.toRawUTF8(),
                                nullptr);
    // FALSE without an error means there was nothing to delete.
    return e.error == nullptr;
}
} // namespace vesk::brain
