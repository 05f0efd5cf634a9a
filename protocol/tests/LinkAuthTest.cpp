// The link's challenge and response: what each side proves, and what fails.
#include "common/Secure.h"
#include "protocol/LinkAuth.h"

#include <gtest/gtest.h>

namespace auth = vesk::wire::auth;

namespace
{
// Sixteen digits four times give the 64 hex digits of a token.
const juce::String token = juce::String::repeatedString ("0123456789abcdef", 4);
const juce::String otherToken = juce::String::repeatedString ("fedcba9876543210", 4);
} // namespace

TEST (LinkAuth, HmacMatchesTheStandardsFigure)
{
    // RFC 4231, test case 2.
    const juce::MemoryBlock key ("Jefe", 4);
    const juce::String data ("what do ya want for nothing?");
    const auto mac = vesk::secure::hmacSha256 (key, juce::MemoryBlock (data.toRawUTF8(), data.getNumBytesAsUTF8()));
    ASSERT_TRUE (mac.has_value());
    // Group size 0 leaves out the spaces toHexString would put between bytes.
    EXPECT_EQ (juce::String::toHexString (mac->getData(), static_cast<int> (mac->getSize()), 0),
               "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST (LinkAuth, EachSideProvesTheTokenOverTheClientsNonce)
{
    // The client makes the nonce and its proof in one step; the brain then proves the same token
    // over that nonce in answer.
    const auto challenge = auth::challengeFor (token);
    ASSERT_TRUE (challenge.has_value());
    EXPECT_EQ (challenge->nonce.length(), 64);
    // The proof travels over the link, so the token must not be readable in it.
    EXPECT_FALSE (challenge->proof.contains (token));
    EXPECT_TRUE (auth::clientProofValid (token, challenge->nonce, challenge->proof));

    const auto answer = auth::brainProof (token, challenge->nonce);
    EXPECT_TRUE (auth::brainProofValid (token, challenge->nonce, answer));

    // A squatter cannot answer by echoing the client's own proof back.
    EXPECT_NE (answer, challenge->proof);
    EXPECT_FALSE (auth::brainProofValid (token, challenge->nonce, challenge->proof));
    EXPECT_FALSE (auth::clientProofValid (token, challenge->nonce, answer));

    // Every connection gets a fresh nonce.
    EXPECT_NE (auth::challengeFor (token)->nonce, challenge->nonce);
}

TEST (LinkAuth, WrongOrMalformedProofsFail)
{
    const auto c = *auth::challengeFor (token);
    auto flipped = c.proof;
    // The last digit is replaced by one that surely differs: 0 becomes 1, anything else becomes 0.
    flipped = flipped.substring (0, 63) + (flipped.getLastCharacter() == '0' ? "1" : "0");
    const auto otherNonce = auth::challengeFor (token)->nonce;

    // Each row departs from a valid set of token, nonce and proof in one point, so that point
    // alone causes the refusal by clientProofValid. The zz nonce has the right length but no hex
    // digits, the short one has hex digits but only 10.
    const struct
    {
        const char* what;
        juce::String token, nonce, proof;
    } rows[] = {
        { "a proof under another token", token, c.nonce, auth::clientProof (otherToken, c.nonce) },
        { "one digit changed", token, c.nonce, flipped },
        { "a proof over another nonce", token, otherNonce, c.proof },
        { "no proof", token, c.nonce, {} },
        { "a proof cut short", token, c.nonce, c.proof.substring (0, 32) },
        { "the token itself", token, c.nonce, token },
        { "a nonce that is no hex", token, juce::String::repeatedString ("zz", 32), c.proof },
        { "a short nonce", token, c.nonce.substring (0, 10), c.proof },
        { "an empty token", {}, c.nonce, c.proof },
    };
    for (const auto& row : rows)
    {
        EXPECT_FALSE (auth::clientProofValid (row.token, row.nonce, row.proof)) << row.what;
        EXPECT_FALSE (auth::brainProofValid (row.token, row.nonce, row.proof)) << row.what;
    }
    // Text that does not have the form of a token gives no challenge at all, so callers must test
    // the optional before using it.
    EXPECT_FALSE (auth::challengeFor ("not a token").has_value());
}
