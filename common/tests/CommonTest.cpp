/*
 * Tests the common helpers against the real file system and environment: folder lookup, instance
 * ids, the runtime file, locking, atomic replacement, set-aside copies, sweeping, path checks and
 * token comparison. Tests that touch files work in a TempFolder of their own, and ScopedEnv
 * restores changed variables when its block ends. ASSERT guards steps that later ones depend on,
 * while EXPECT lets a test go on and report further failures.
 */
#include "common/AtomicFile.h"
#include "common/FileLock.h"
#include "common/Folders.h"
#include "common/InstanceId.h"
#include "common/Paths.h"
#include "common/RuntimeFile.h"
#include "common/Secure.h"
#include "testing/TempFolder.h"
#include "testing/FileMode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Sets an environment variable for one test and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const char* value) : key (name)
    {
        // The old value is copied into a std::string, since setenv may change or free the text
        // getenv pointed to.
        if (const char* old = std::getenv (name))
            previous = old;
        // A null value unsets the variable for the scope, which lets a test reach the fallback.
        if (value)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (key, previous->c_str(), 1);
        else
            ::unsetenv (key);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* key;
    // Empty when the variable was not set, so the destructor unsets it again instead of leaving an
    // empty text.
    std::optional<std::string> previous;
};

using vesk::testing::modeOf;
} // namespace

TEST (Folders, FollowXdgVariablesAndFallBackToHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    {
        // All three are restored at the closing brace, so the next block starts from the original
        // environment.
        ScopedEnv data ("XDG_DATA_HOME", "/tmp/xdg-data");
        ScopedEnv state ("XDG_STATE_HOME", "/tmp/xdg-state");
        ScopedEnv runtime ("XDG_RUNTIME_DIR", "/tmp/xdg-run");
        EXPECT_EQ (vesk::folders::supportFolder().getFullPathName(), "/tmp/xdg-data/VeskEQ");
        EXPECT_EQ (vesk::folders::logFolder().getFullPathName(), "/tmp/xdg-state/VeskEQ");
        EXPECT_EQ (vesk::folders::diagnosticReportsFolder().getFullPathName(), "/tmp/xdg-state/VeskEQ/DiagnosticReports");
        EXPECT_EQ (vesk::folders::runtimeFile().getFullPathName(), "/tmp/xdg-run/VeskEQ/brain.json");
        EXPECT_EQ (vesk::folders::setupShownFlag().getFullPathName(), "/tmp/xdg-data/VeskEQ/setup-shown");
    }
    {
        // Relative values are not XDG paths and are ignored.
        ScopedEnv data ("XDG_DATA_HOME", "relative/path");
        ScopedEnv state ("XDG_STATE_HOME", nullptr);
        // Without a runtime directory, runtimeFile uses the support folder, which the relative
        // XDG_DATA_HOME has already sent to the home default.
        ScopedEnv runtime ("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ (vesk::folders::supportFolder(), home.getChildFile (".local/share/VeskEQ"));
        EXPECT_EQ (vesk::folders::logFolder(), home.getChildFile (".local/state/VeskEQ"));
        EXPECT_EQ (vesk::folders::runtimeFile(), home.getChildFile (".local/share/VeskEQ/brain.json"));
    }
}

TEST (InstanceId, AcceptsOnlyTheSafeAlphabet)
{
    struct Case { juce::String id; bool ok; };
    // Lengths 128 and 129 sit on either side of the limit. The last id ends in an accented letter,
    // which the ASCII ranges leave out.
    const Case cases[] = {
        { "3f2c1a9e-0b1d-4c55-9a0e-1f2e3d4c5b6a", true },
        { "A_z-09", true },
        { juce::String::repeatedString ("a", 128), true },
        { juce::String::repeatedString ("a", 129), false },
        { "", false },
        { "../etc", false },
        { "a/b", false },
        { "a b", false },
        { "a.b", false },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vesk::ids::isValidInstanceId (c.id), c.ok) << c.id;

    const auto fresh = vesk::ids::newInstanceId();
    EXPECT_TRUE (vesk::ids::isValidInstanceId (fresh));
    EXPECT_NE (fresh, vesk::ids::newInstanceId());
}

TEST (RuntimeFile, RoundTripsWithOwnerOnlyModes)
{
    vesk::testing::TempFolder temp;
    // The file's parent folders are not made here, so write has to make them.
    const auto file = temp.file ("run/VeskEQ/brain.json");
    vesk::runtime::RuntimeInfo info;
    info.port = 47810;
    info.token = vesk::secure::randomHex (32);
    info.sessionsDir = temp.file ("Sessions");
    // 32 random bytes become 64 hex digits, the only length fromJson accepts; an empty text here
    // would mean that no randomness was available.
    ASSERT_EQ (info.token.length(), 64);

    ASSERT_TRUE (vesk::runtime::write (file, info));
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_EQ (modeOf (file.getParentDirectory()), 0700);

    const auto back = vesk::runtime::read (file);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->port, 47810);
    EXPECT_EQ (back->token, info.token);
    EXPECT_EQ (back->sessionsDir, info.sessionsDir);

    // Only the brain that wrote it may remove it.
    vesk::runtime::removeIfOwned (file, vesk::secure::randomHex (32));
    // The token given differs from the stored one, so the file stays, as it would if a newer brain
    // had replaced it.
    EXPECT_TRUE (file.existsAsFile());
    vesk::runtime::removeIfOwned (file, info.token);
    EXPECT_FALSE (file.existsAsFile());
}

TEST (RuntimeFile, RefusesMalformedContent)
{
    // Repeating "ab" 32 times gives a valid token, so the rows that hold it unchanged must fail
    // because of another field.
    const auto token = juce::String::repeatedString ("ab", 32);
    const juce::String bad[] = {
        "",
        "not json",
        "[]",
        R"({"port": 0, "token": ")" + token + R"(", "sessionsDir": "/tmp"})",
        R"({"port": 70000, "token": ")" + token + R"(", "sessionsDir": "/tmp"})",
        R"({"port": "47810", "token": ")" + token + R"(", "sessionsDir": "/tmp"})",
        R"({"port": 47810, "token": "abc", "sessionsDir": "/tmp"})",
        R"({"port": 47810, "token": ")" + token.toUpperCase() + R"(", "sessionsDir": "/tmp"})",
        R"({"port": 47810, "token": ")" + token + R"(", "sessionsDir": "relative"})",
        R"({"port": 47810, "token": ")" + token + R"("})",
    };
    for (const auto& text : bad)
        EXPECT_FALSE (vesk::runtime::fromJson (text).has_value()) << text;

    // The same layout with good values parses, which shows that the refusals above come from the
    // bad fields.
    EXPECT_TRUE (vesk::runtime::fromJson (R"({"port": 47810, "token": ")" + token + R"(", "sessionsDir": "/tmp"})").has_value());
}

// A second holder is told the lock is taken until the first lets it go; a lock
// file that cannot be made, or is a link, gives no lock at all.
TEST (FileLock, OneHolderAtATime)
{
    using State = vesk::files::FileLock::State;
    vesk::testing::TempFolder temp;
    const auto file = temp.file ("brain.lock");
    {
        vesk::files::FileLock first (file);
        EXPECT_EQ (first.state(), State::held);
        EXPECT_EQ (modeOf (file), 0600);
        // flock locks belong to the open file description, so opening the same file again
        // conflicts even within one process.
        vesk::files::FileLock second (file);
        EXPECT_EQ (second.state(), State::heldByAnother);
    }
    EXPECT_TRUE (file.existsAsFile()) << "the file stays for the next holder";
    // The unnamed lock is taken on the file left behind and released at the end of this statement.
    EXPECT_EQ (vesk::files::FileLock (file).state(), State::held);

    const auto link = temp.file ("link.lock");
    ASSERT_TRUE (file.createSymbolicLink (link, true));
    // The first path lies in a folder that does not exist, which open will not create. The second
    // is refused by O_NOFOLLOW, although its target could be locked.
    for (const auto& unusable : { temp.file ("missing/brain.lock"), link })
    {
        vesk::files::FileLock lock (unusable);
        EXPECT_EQ (lock.state(), State::unavailable) << unusable.getFullPathName();
        EXPECT_TRUE (lock.problem().isNotEmpty());
    }
}

TEST (AtomicFile, ReplacesWholeAndLeavesNoTemporaryFiles)
{
    vesk::testing::TempFolder temp;
    const auto target = temp.file ("settings.json");
    ASSERT_TRUE (vesk::files::replaceAtomically (target, juce::String ("{\"a\": 1}")));
    ASSERT_TRUE (vesk::files::replaceAtomically (target, juce::String ("{\"a\": 2}"), 0600));
    EXPECT_EQ (target.loadFileAsString(), "{\"a\": 2}");
    EXPECT_EQ (modeOf (target), 0600);
    // Both counts must be 1: a leftover temporary file with a leading dot would show only in the
    // second, which includes hidden files.
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A missing folder fails and creates nothing.
    EXPECT_FALSE (vesk::files::replaceAtomically (temp.file ("missing/x.json"), juce::String ("x")));
    EXPECT_FALSE (temp.file ("missing").exists());
}

TEST (AtomicFile, PrivateFoldersAreOwnerOnlyFromTheirMaking)
{
    vesk::testing::TempFolder temp;
    const auto folder = temp.file ("data/VeskEQ/Sessions");
    ASSERT_TRUE (vesk::files::makePrivateFolder (folder));
    for (const auto& f : { temp.file ("data"), temp.file ("data/VeskEQ"), folder })
        EXPECT_EQ (modeOf (f), 0700) << f.getFullPathName() << ": every folder it made, not only the last";

    // A folder that is there already is made private; its parents are left alone.
    const auto existing = temp.file ("open/inner");
    ASSERT_TRUE (existing.createDirectory());
    // chmod sets exact modes whatever the umask gave the new folders, so the checks below have a
    // known start.
    ASSERT_EQ (::chmod (existing.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (temp.file ("open").getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_TRUE (vesk::files::makePrivateFolder (existing));
    EXPECT_EQ (modeOf (existing), 0700);
    EXPECT_EQ (modeOf (temp.file ("open")), 0755);

    // A plain file stands where the parent folder should be, so nothing can be made below it.
    ASSERT_TRUE (temp.file ("plain").replaceWithText ("x"));
    EXPECT_FALSE (vesk::files::makePrivateFolder (temp.file ("plain/below")));
}

TEST (AtomicFile, EverySetAsideCopyIsKept)
{
    vesk::testing::TempFolder temp;
    const auto file = temp.file ("preferences.json");
    for (const auto* text : { "first", "second", "third" })
    {
        ASSERT_TRUE (file.replaceWithText (text));
        ASSERT_TRUE (vesk::files::setAside (file).has_value()) << text;
        EXPECT_FALSE (file.exists());
    }
    EXPECT_EQ (temp.file ("preferences.json.corrupt").loadFileAsString(), "first") << "the first copy keeps its name";
    EXPECT_EQ (temp.file ("preferences.json.corrupt.1").loadFileAsString(), "second");
    EXPECT_EQ (temp.file ("preferences.json.corrupt.2").loadFileAsString(), "third");

    // A folder in the way is passed over; with every name taken the file stays.
    ASSERT_TRUE (temp.file ("preferences.json.corrupt.3").createDirectory());
    ASSERT_TRUE (file.replaceWithText ("fourth"));
    // The folder occupies suffix 3, so the search moves on to 4.
    EXPECT_EQ (vesk::files::setAside (file), temp.file ("preferences.json.corrupt.4"));
    // Filling suffixes 5 to maxSetAsides - 1 leaves no free name, after the copies and the folder
    // above.
    for (int n = 5; n < vesk::files::maxSetAsides; ++n)
        ASSERT_TRUE (temp.file ("preferences.json.corrupt." + juce::String (n)).create());
    ASSERT_TRUE (file.replaceWithText ("last"));
    EXPECT_FALSE (vesk::files::setAside (file).has_value());
    EXPECT_EQ (file.loadFileAsString(), "last");
    EXPECT_FALSE (vesk::files::setAside (temp.file ("missing.json")).has_value());
}

TEST (AtomicFile, OnlyStaleTemporaryFilesOfOurOwnAreSwept)
{
    vesk::testing::TempFolder temp;
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Makes a file and its parents below the temporary folder. The old date is set last, because
    // writing the content would renew it.
    const auto place = [&] (const juce::String& relative, bool stale) {
        const auto f = temp.file (relative);
        EXPECT_TRUE (f.getParentDirectory().createDirectory());
        EXPECT_TRUE (f.replaceWithText ("partial"));
        if (stale)
        {
            EXPECT_TRUE (f.setLastModificationTime (old));
        }
        return f;
    };
    struct Row
    {
        const char* path;
        bool stale;
        bool swept;
    };
    // A swept name has a leading dot, a base name, ".tmp-" and six letters or digits. Three rows
    // have that form, are stale and lie within the depth, which gives the count expected below.
    const Row rows[] = {
        { ".settings.json.tmp-Ab12xZ", true, true },
        { "Projects/.1f2e.json.tmp-000000", true, true },
        { "Sessions/s-1/.inst-1.json.tmp-q9Q9q9", true, true },
        { ".settings.json.tmp-Ab12xY", false, false },              // perhaps being written now
        { "Sessions/s-1/deeper/.x.json.tmp-aaaaaa", true, false },   // below the depth asked for
        { "settings.json.tmp-Ab12xZ", true, false },                // not hidden: not ours
        { ".settings.json.tmp-Ab12x", true, false },                // five characters
        { ".settings.json.tmp-Ab12x!", true, false },
        { ".tmp-Ab12xZ", true, false },
        { "settings.json", true, false },
    };
    std::vector<juce::File> placed;
    for (const auto& row : rows)
        placed.push_back (place (row.path, row.stale));
    // A folder and a link of the same form are never removed, nor what the link leads to.
    ASSERT_TRUE (temp.file (".dir.json.tmp-Ab12xZ").createDirectory());
    // The target is stale and within the depth, but its name does not match, so only following the
    // link could remove it.
    const auto target = place ("elsewhere/keep.json", true);
    const auto link = temp.file (".link.json.tmp-Ab12xZ");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // Depth 2 reaches Sessions/s-1 but not Sessions/s-1/deeper. The folder and the link with
    // matching names are not counted.
    EXPECT_EQ (vesk::files::sweepStaleTemporaries (temp.path(), 2), 3);
    for (size_t i = 0; i < std::size (rows); ++i)
        EXPECT_EQ (placed[i].exists(), ! rows[i].swept) << rows[i].path;
    EXPECT_TRUE (temp.file (".dir.json.tmp-Ab12xZ").isDirectory());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (vesk::files::sweepStaleTemporaries (temp.file ("missing"), 2), 0);
}

TEST (Paths, InsideChecksResolveLinks)
{
    vesk::testing::TempFolder temp;
    const auto root = temp.file ("Sessions");
    const auto inside = root.getChildFile ("s-1");
    const auto outside = temp.file ("elsewhere");
    ASSERT_TRUE (inside.createDirectory());
    ASSERT_TRUE (outside.createDirectory());
    // By its own path the link lies in root, but it leads outside, so comparing the texts alone
    // would accept it.
    const auto link = root.getChildFile ("sneaky");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    EXPECT_TRUE (vesk::paths::isInside (inside, root));
    EXPECT_TRUE (vesk::paths::isInside (root, root));
    EXPECT_FALSE (vesk::paths::isInside (outside, root));
    EXPECT_FALSE (vesk::paths::isInside (link, root));
    // From Sessions/s-1 the two ".." steps climb out of Sessions, so the path ends in the sibling
    // folder although its text begins with root.
    EXPECT_FALSE (vesk::paths::isInside (juce::File (root.getFullPathName() + "/s-1/../../elsewhere"), root));
    // isInside needs the candidate to exist; willBeInside is the check for planned paths.
    EXPECT_FALSE (vesk::paths::isInside (root.getChildFile ("does-not-exist"), root));
}

TEST (Secure, ConstantTimeEqualsIsExact)
{
    EXPECT_TRUE (vesk::secure::constantTimeEquals ("abc", "abc"));
    EXPECT_FALSE (vesk::secure::constantTimeEquals ("abc", "abd"));
    // A shared prefix is not enough: the lengths 3 and 4 already differ.
    EXPECT_FALSE (vesk::secure::constantTimeEquals ("abc", "abcd"));
    EXPECT_FALSE (vesk::secure::constantTimeEquals ("", "a"));
    // Two empty texts are equal without any bytes being compared.
    EXPECT_TRUE (vesk::secure::constantTimeEquals ("", ""));
}
