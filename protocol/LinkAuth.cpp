/*
 * Makes and checks the HMAC-SHA256 proofs by which both ends of the link show that they hold the
 * same token. The client and brain functions differ only in the label they pass on, and a check
 * recomputes the proof and compares the hex text. NonceLedger does not look at proofs, so a caller
 * has to check the proof before asking for firstUse.
 */
#include "protocol/LinkAuth.h"

#include "common/Secure.h"

namespace vesk::wire::auth
{
namespace
{
constexpr const char* clientLabel = "VeskEQ link, client proof\n";
constexpr const char* brainLabel = "VeskEQ link, brain proof\n";

bool isHex (const juce::String& text, int digits)
{
    return text.length() == digits && text.containsOnly ("0123456789abcdefABCDEF");
}

juce::String proofUnder (const char* label, const juce::String& token, const juce::String& nonce)
{
    if (! isHex (token, 64) || ! isHex (nonce, static_cast<int> (nonceBytes * 2)))
        return {};
    const auto key = secure::fromHex (token);
    const auto nonceData = secure::fromHex (nonce);
    if (! key || ! nonceData)
        return {};
    // The MAC covers the label without its terminating zero, then the 32 raw nonce bytes and not
    // their hex text. Both ends must build it alike.
    juce::MemoryBlock message (label, std::strlen (label));
    message.append (nonceData->getData(), nonceData->getSize());
    const auto mac = secure::hmacSha256 (*key, message);
    if (! mac)
        return {};
    return juce::String::toHexString (mac->getData(), static_cast<int> (mac->getSize()), 0).toLowerCase();
}

bool proofMatches (const char* label, const juce::String& token, const juce::String& nonce, const juce::String& proof)
{
    const auto expected = proofUnder (label, token, nonce);
    // A malformed token or nonce gives an empty expectation, which must not be compared with an
    // empty proof.
    return expected.isNotEmpty() && secure::constantTimeEquals (expected, proof.toLowerCase());
}
} // namespace

std::optional<Challenge> challengeFor (const juce::String& token)
{
    const auto nonce = secure::randomHex (nonceBytes);
    if (nonce.isEmpty())
        return std::nullopt;
    auto proof = clientProof (token, nonce);
    if (proof.isEmpty())
        return std::nullopt;
    return Challenge { nonce, std::move (proof) };
}

juce::String clientProof (const juce::String& token, const juce::String& nonce) { return proofUnder (clientLabel, token, nonce); }
juce::String brainProof (const juce::String& token, const juce::String& nonce) { return proofUnder (brainLabel, token, nonce); }

bool clientProofValid (const juce::String& token, const juce::String& nonce, const juce::String& proof)
{
    return proofMatches (clientLabel, token, nonce, proof);
}

bool brainProofValid (const juce::String& token, const juce::String& nonce, const juce::String& proof)
{
    return proofMatches (brainLabel, token, nonce, proof);
}

bool NonceLedger::firstUse (const juce::String& nonce)
{
    // Hex digits that differ only in case decode to the same nonce, so they must share one entry.
    auto key = nonce.toLowerCase().toStdString();
    std::lock_guard<std::mutex> g (lock);
    // Looking up and adding are one step under the lock: of two threads offering the same nonce,
    // one gets true.
    return accepted.insert (std::move (key)).second;
}
} // namespace vesk::wire::auth
