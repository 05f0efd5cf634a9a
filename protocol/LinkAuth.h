#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

// The link's challenge and response. The runtime file's token never crosses the
// wire: a plug-in (or console) sends a fresh nonce and its proof of the token
// over that nonce; the brain checks it and answers with its own proof over the
// same nonce, which the plug-in checks before it acts on anything. The two
// proofs are made under different labels, so neither side can pass by echoing
// the other's.
namespace vesk::wire::auth
{
// Bytes of a nonce (sent as 64 hex digits).
inline constexpr size_t nonceBytes = 32;

struct Challenge
{
    juce::String nonce; // hex
    juce::String proof; // the client's proof over nonce, hex
};

// A fresh nonce with the client's proof under `token`; nothing when the token
// is not the runtime file's 64 hex digits or no randomness is to be had.
std::optional<Challenge> challengeFor (const juce::String& token);

// The proofs, as lower-case hex; empty when the token or the nonce is malformed.
juce::String clientProof (const juce::String& token, const juce::String& nonce);
juce::String brainProof (const juce::String& token, const juce::String& nonce);

// Constant-time checks of a proof received; false for anything malformed.
bool clientProofValid (const juce::String& token, const juce::String& nonce, const juce::String& proof);
bool brainProofValid (const juce::String& token, const juce::String& nonce, const juce::String& proof);

// The nonces of the hellos a brain has accepted: a hello recorded and sent again
// proves the token as well as it did the first time, so only its nonce gives it
// away. Only proven hellos are entered, so its size is bounded by what holders
// of the token send. Safe from any thread.
class NonceLedger
{
public:
    // True the first time the nonce is offered (letter case ignored), false after.
    bool firstUse (const juce::String& nonce);

private:
    std::mutex lock;
    std::unordered_set<std::string> accepted;
};
} // namespace vesk::wire::auth
