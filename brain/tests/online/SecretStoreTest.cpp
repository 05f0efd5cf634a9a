/*
 * Tests the places a secret can be kept: an owner-only file, the desktop's Secret Service, and the
 * keychain functions that choose between them. One shared contract check runs against both stores,
 * and the other tests cover what is special to each: file modes, links and damaged content for the
 * file, persistence across objects for the service. The keychain tests change process-wide state
 * and therefore reset the store and folder at their start and end. The Secret Service tests share
 * one private keyring per suite and are skipped when it cannot be started.
 */
#include "brain/online/FileSecretStore.h"
#include "brain/online/Keychain.h"
#include "brain/online/SecretServiceStore.h"
#include "common/AtomicFile.h"
#include "brain/tests/online/PrivateKeyring.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"
#include "testing/FileMode.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vesk::brain
{
namespace
{
using vesk::testing::modeOf;

// What every store must do, whatever keeps the secrets.
void expectStoreContract (SecretStore& store)
{
    // A random service name keeps this run apart from entries already in the store. An ASSERT that
    // fails below leaves only this helper, not the calling test, and may leave entries behind.
    const juce::String service = "com.dralin.veskeq.test-" + juce::String::toHexString (juce::Random().nextInt64());

    EXPECT_EQ (store.read (service, "refreshToken"), "");
    EXPECT_TRUE (store.remove (service, "refreshToken")) << "removing what is not there succeeds";

    ASSERT_TRUE (store.write (service, "refreshToken", "first"));
    EXPECT_EQ (store.read (service, "refreshToken"), "first");

    // The value mixes a two-byte UTF-8 letter with quotes and backslashes, which a store that
    // writes JSON has to escape and read back unchanged.
    const auto second = juce::String::fromUTF8 ("second v\xc3\xa4lue with \"quotes\" and \\ slashes");
    ASSERT_TRUE (store.write (service, "refreshToken", second));
    EXPECT_EQ (store.read (service, "refreshToken"), second) << "a new value replaces the old one";

    // A second account under the same service shows that writing or removing one entry leaves its
    // neighbour in place.
    ASSERT_TRUE (store.write (service, "other", "kept apart"));
    EXPECT_EQ (store.read (service, "refreshToken"), second);
    EXPECT_EQ (store.read (service + ".else", "refreshToken"), "") << "services are kept apart";

    EXPECT_TRUE (store.remove (service, "refreshToken"));
    EXPECT_EQ (store.read (service, "refreshToken"), "");
    EXPECT_EQ (store.read (service, "other"), "kept apart");
    EXPECT_TRUE (store.remove (service, "other"));
}
} // namespace

TEST (FileSecretStore, KeepsTheStoreContract)
{
    vesk::testing::TempFolder temp;
    // The test makes neither folder level itself, so the first write has to create both.
    FileSecretStore store (temp.file ("Support/Secrets"));
    expectStoreContract (store);
}

TEST (FileSecretStore, FileIsOwnerOnlyInAnOwnerOnlyFolderAndOutlivesTheStore)
{
    vesk::testing::TempFolder temp;
    const auto folder = temp.file ("Secrets");
    {
        // The inner scope destroys this store, so the read by the second one further down can only
        // be answered from the disk.
        FileSecretStore store (folder);
        ASSERT_TRUE (store.write ("svc", "acc", "token-1"));
        EXPECT_EQ (modeOf (folder), 0700);
        EXPECT_EQ (modeOf (store.file()), 0600);
        // The second write replaces an existing file, and the mode must not widen in the process.
        ASSERT_TRUE (store.write ("svc", "acc", "token-2"));
        EXPECT_EQ (modeOf (store.file()), 0600);
    }
    // Only the one file: every write replaced it whole, leaving no temporary file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // The count above leaves hidden files out, so names that begin with a dot, as temporary files
    // may, are looked for separately.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    FileSecretStore again (folder);
    EXPECT_EQ (again.read ("svc", "acc"), "token-2");
}

TEST (FileSecretStore, FailsClosedWhenOthersCouldReadTheFile)
{
    vesk::testing::TempFolder temp;
    FileSecretStore store (temp.file ("Secrets"));
    ASSERT_TRUE (store.write ("svc", "acc", "secret"));
    ASSERT_EQ (::chmod (store.file().getFullPathName().toRawUTF8(), 0644), 0);

    EXPECT_EQ (store.read ("svc", "acc"), "") << "a file others can read is not trusted";
    // A store that finds its file readable by others refuses to change it as well, rather than
    // tightening the mode and going on.
    EXPECT_FALSE (store.write ("svc", "acc", "new"));
    EXPECT_FALSE (store.remove ("svc", "acc"));
}

TEST (FileSecretStore, RefusesASymbolicLinkInPlaceOfTheFileOrFolder)
{
    vesk::testing::TempFolder temp;
    const auto elsewhere = temp.file ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0700);

    // First case: the folder itself is the link. Its target exists with mode 0700, so the link is
    // the one thing left to object to.
    const auto linkedFolder = temp.file ("LinkedSecrets");
    ASSERT_TRUE (elsewhere.createSymbolicLink (linkedFolder, true));
    FileSecretStore viaLink (linkedFolder);
    EXPECT_FALSE (viaLink.write ("svc", "acc", "secret"));
    EXPECT_FALSE (elsewhere.getChildFile ("secrets.json").exists());

    const auto folder = temp.file ("Secrets");
    FileSecretStore store (folder);
    ASSERT_TRUE (store.write ("svc", "acc", "secret"));
    // Second case: the file is the link. The planted file is well-formed JSON with mode 0600 and
    // holds the very entry asked for, so a store that followed the link would answer "planted".
    const auto target = elsewhere.getChildFile ("planted.json");
    ASSERT_TRUE (target.replaceWithText ("{\"svc\": {\"acc\": \"planted\"}}"));
    ::chmod (target.getFullPathName().toRawUTF8(), 0600);
    ASSERT_TRUE (store.file().deleteFile());
    // JUCE calls this on the target and takes the path of the link to create, which is why the
    // real file had to be deleted first.
    ASSERT_TRUE (target.createSymbolicLink (store.file(), true));
    EXPECT_EQ (store.read ("svc", "acc"), "") << "a linked file is never read";
}

TEST (FileSecretStore, ClosesItsOwnLooseFolderAndRecoversFromAnUnreadableFile)
{
    vesk::testing::TempFolder temp;
    const auto folder = temp.file ("Secrets");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);

    FileSecretStore store (folder);
    // Written with mode 0600, so that the content and not the file's mode is what makes the read
    // come back empty.
    ASSERT_TRUE (vesk::files::replaceAtomically (store.file(), juce::String ("not json at all"), 0600));
    EXPECT_EQ (store.read ("svc", "acc"), "");
    // Unlike a loose file, a loose folder is corrected: 0755 has become 0700 by the time the read
    // returns.
    EXPECT_EQ (modeOf (folder), 0700);

    ASSERT_TRUE (store.write ("svc", "acc", "fresh"));
    EXPECT_EQ (store.read ("svc", "acc"), "fresh");
}

TEST (Keychain, UsesTheOwnerOnlyFileWhenNoSessionBusIsThere)
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    env.unset ("DBUS_SESSION_BUS_ADDRESS");
    // D-Bus clients may also look for a bus socket in the runtime folder, so unsetting the address
    // alone would not hide the tester's own bus.
    env.set ("XDG_RUNTIME_DIR", temp.path().getFullPathName().toStdString());

    vesk::testing::LogCapture log;
    keychain::setStore (nullptr);
    keychain::setFileFolder (temp.file ("Secrets"));
    // The folder is named in the log once it exists, with the first secret.
    EXPECT_EQ (keychain::read ("com.dralin.veskeq.account", "refreshToken"), "");
    EXPECT_FALSE (temp.file ("Secrets").exists());
    EXPECT_FALSE (log.contains ("Secrets: kept in")) << log.all();
    EXPECT_TRUE (keychain::write ("com.dralin.veskeq.account", "refreshToken", "abc"));
    EXPECT_TRUE (temp.file ("Secrets/secrets.json").existsAsFile());
    juce::StringArray told;
    for (const auto& line : log.lines())
        if (line.startsWith ("Secrets: kept in"))
            told.add (line);
    // Comparing the whole list checks the wording and also that the folder was announced once.
    EXPECT_EQ (told, juce::StringArray ("Secrets: kept in an owner-only file in " + temp.file ("Secrets").getFullPathName()));
    EXPECT_EQ (keychain::read ("com.dralin.veskeq.account", "refreshToken"), "abc");
    EXPECT_TRUE (keychain::remove ("com.dralin.veskeq.account", "refreshToken"));
    EXPECT_EQ (keychain::read ("com.dralin.veskeq.account", "refreshToken"), "");
    keychain::setStore (nullptr);
    keychain::setFileFolder ({});
}

// Starts the bus and the keyring once for the whole suite, as that takes two daemons and some
// waiting. A null keyring tells SetUp, which runs before each test, to skip with the reason kept
// in whyNot; both are static because every test gets a fixture object of its own.
class SecretServiceStoreTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        keyring = new testing::PrivateKeyring();
        if (! keyring->start (whyNot))
        {
            delete keyring;
            keyring = nullptr;
        }
    }

    static void TearDownTestSuite()
    {
        delete keyring;
        keyring = nullptr;
    }

    void SetUp() override
    {
        if (keyring == nullptr)
            GTEST_SKIP() << "Skipping the Secret Service store: no private keyring could be started here ("
                         << whyNot << ").";
    }

    static testing::PrivateKeyring* keyring;
    static juce::String whyNot;
};

testing::PrivateKeyring* SecretServiceStoreTest::keyring = nullptr;
juce::String SecretServiceStoreTest::whyNot;

TEST_F (SecretServiceStoreTest, IsOfferedAndKeepsTheStoreContract)
{
    ASSERT_TRUE (SecretServiceStore::isOffered());
    SecretServiceStore store;
    expectStoreContract (store);

    // What one store wrote, another finds: the keyring holds it, not the object.
    ASSERT_TRUE (store.write ("com.dralin.veskeq.account", "refreshToken", "kept-in-keyring"));
    SecretServiceStore other;
    EXPECT_EQ (other.read ("com.dralin.veskeq.account", "refreshToken"), "kept-in-keyring");
    // Both tests of the suite use this service and account in the same keyring, so each removes
    // what it wrote.
    EXPECT_TRUE (other.remove ("com.dralin.veskeq.account", "refreshToken"));
}

TEST_F (SecretServiceStoreTest, KeychainChoosesTheSecretServiceWhenTheBusOffersIt)
{
    vesk::testing::TempFolder temp;
    keychain::setStore (nullptr);
    keychain::setFileFolder (temp.file ("Secrets"));
    ASSERT_TRUE (keychain::write ("com.dralin.veskeq.account", "refreshToken", "via-keychain"));
    EXPECT_FALSE (temp.file ("Secrets").exists()) << "no file is written while the Secret Service is there";
    // Read past the keychain functions, straight from the service, to show where the secret really
    // went.
    EXPECT_EQ (SecretServiceStore().read ("com.dralin.veskeq.account", "refreshToken"), "via-keychain");
    EXPECT_TRUE (keychain::remove ("com.dralin.veskeq.account", "refreshToken"));
    keychain::setStore (nullptr);
    keychain::setFileFolder ({});
}
} // namespace vesk::brain
