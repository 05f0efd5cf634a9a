/*
 * Wraps libsodium for random bytes, token comparison, HMAC-SHA256 and hex decoding. No primitive
 * runs before libraryReady has succeeded. A library that cannot start therefore shows as an empty
 * optional, an empty text or false, and callers must check for that.
 */
#include "common/Secure.h"

#include <sodium.h>

#include <cstring>

namespace vesk::secure
{
namespace
{
// sodium_init is safe to call from any thread, any number of times.
bool libraryReady() noexcept
{
    // The static initialiser runs once, even when several threads arrive together. sodium_init
    // returns 1 when the library was already initialised, so only a negative value means failure.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}
} // namespace

std::optional<juce::MemoryBlock> randomBytes (size_t count)
{
    if (! libraryReady())
        return std::nullopt;
    juce::MemoryBlock block (count, false);
    if (count > 0)
        ::randombytes_buf (block.getData(), count);
    return block;
}

juce::String randomHex (size_t count)
{
    const auto bytes = randomBytes (count);
    if (! bytes)
        return {};
    // Group size 0 stops JUCE from putting spaces between the bytes, so 32 bytes give exactly 64
    // characters.
    return juce::String::toHexString (bytes->getData(), static_cast<int> (bytes->getSize()), 0).toLowerCase();
}

bool constantTimeEquals (const juce::String& a, const juce::String& b) noexcept
{
    // The length of a token is no secret; its bytes are.
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    const size_t lx = std::strlen (x);
    const size_t ly = std::strlen (y);
    if (lx != ly || ! libraryReady())
        return false;
    return lx == 0 || ::sodium_memcmp (x, y, lx) == 0;
}

std::optional<juce::MemoryBlock> hmacSha256 (const juce::MemoryBlock& key, const juce::MemoryBlock& message)
{
    if (! libraryReady())
        return std::nullopt;
    crypto_auth_hmacsha256_state state;
    juce::MemoryBlock out (crypto_auth_hmacsha256_BYTES, true);
    ::crypto_auth_hmacsha256_init (&state, static_cast<const unsigned char*> (key.getData()), key.getSize());
    ::crypto_auth_hmacsha256_update (&state, static_cast<const unsigned char*> (message.getData()), message.getSize());
    ::crypto_auth_hmacsha256_final (&state, static_cast<unsigned char*> (out.getData()));
    ::sodium_memzero (&state, sizeof (state));
    return out;
}

std::optional<juce::MemoryBlock> fromHex (const juce::String& hex)
{
    const auto text = hex.toStdString();
    if (text.size() % 2 != 0 || ! libraryReady())
        return std::nullopt;
    juce::MemoryBlock out (text.size() / 2, true);
    size_t written = 0;
    const char* end = nullptr;
    // With no characters to ignore, decoding stops at the first one that is not a hex digit. For
    // "12zz" one byte is written where two are expected, so the text is refused.
    if (::sodium_hex2bin (static_cast<unsigned char*> (out.getData()), out.getSize(), text.data(), text.size(), nullptr, &written, &end) != 0
        || written != out.getSize() || end != text.data() + text.size())
        return std::nullopt;
    return out;
}
} // namespace vesk::secure
