/*
 * These tests run the processor's snapshot mode, which environment variables switch on and which
 * saves a picture of the editor to a file. Constructing the processor starts a timer that creates
 * the editor, waits out the delay, writes the picture, deletes the editor and stops. The variables
 * must therefore be set before the processor is built, and the message loop pumped for the timer
 * to run. Two variables are also changed later, to release a waiting snapshot and to call one off.
 */
#include "core/ZTProcessor.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using zt::test::ScopedEnv;
using zt::test::pumpUntil;

namespace
{
struct SnapshotTest : ::testing::Test
{
    // Used for its unique path, at which SetUp() makes a directory. The directory can hold files,
    // so TearDown() has to delete it recursively.
    juce::TemporaryFile folderHolder;
    juce::File folder;
    juce::File target;

    void SetUp() override
    {
        folder = folderHolder.getFile();
        ASSERT_TRUE (folder.createDirectory());
        target = folder.getChildFile ("editor.png");
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The snapshot has run its course: the editor was made and the timer has stopped.
    static bool finished (ZTProcessor& p) { return p.snapshotEditorCreated && ! p.snapshotTimer.isTimerRunning(); }

    // A missing or unreadable file gives an invalid image with width 0, so the size checks fail
    // cleanly.
    juce::Image picture() const { return juce::ImageFileFormat::loadFrom (target); }
};
} // namespace

TEST_F (SnapshotTest, WritesTheEditorAtTheChosenScaleOverAnExistingFile)
{
    struct Case { const char* scale; int width, height; };
    // The editor is 860 by 520 and the default scale is 2, giving 1720 by 1040. "1.5x" is read as
    // 1.5 and gives 1290 by 780, while zero, negative, too large or non-numeric scales fall back
    // to 2.
    const Case cases[] = {
        { nullptr, 1720, 1040 }, { "1", 860, 520 }, { "1.5x", 1290, 780 }, // leading number
        { "0", 1720, 1040 }, { "-1", 1720, 1040 }, { "9", 1720, 1040 }, { "abc", 1720, 1040 },
    };
    for (const auto& c : cases)
    {
        // Something larger than any picture: a replaced file must not keep its tail.
        juce::MemoryBlock junk (8 * 1024 * 1024, true);
        ASSERT_TRUE (target.replaceWithData (junk.getData(), junk.getSize()));

        ScopedEnv path ("ZT_SNAPSHOT", target.getFullPathName().toRawUTF8());
        ScopedEnv delay ("ZT_SNAPSHOT_DELAY", "0");
        ScopedEnv scale ("ZT_SNAPSHOT_SCALE", c.scale);
        ZTProcessor p;
        ASSERT_TRUE (p.snapshotMode);
        ASSERT_TRUE (pumpUntil ([&] { return finished (p); }, 10000)) << c.scale;

        EXPECT_EQ (p.snapshotEditor, nullptr);
        // The junk is 8,388,608 bytes. Even uncompressed at four bytes a pixel, the largest
        // picture takes 7,155,200, so a file of the old size means that the old tail survived.
        EXPECT_LT (target.getSize(), (juce::int64) junk.getSize()) << c.scale;
        const auto image = picture();
        EXPECT_EQ (image.getWidth(), c.width) << (c.scale ? c.scale : "default");
        EXPECT_EQ (image.getHeight(), c.height) << (c.scale ? c.scale : "default");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
            << "no temporary file is left behind";
        // Counts hidden files as well, so a leftover temporary file with a hidden name would be
        // noticed.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}

TEST_F (SnapshotTest, WaitsForGo)
{
    ScopedEnv path ("ZT_SNAPSHOT", target.getFullPathName().toRawUTF8());
    ScopedEnv delay ("ZT_SNAPSHOT_DELAY", "0");
    ScopedEnv scale ("ZT_SNAPSHOT_SCALE", "0.5");
    ScopedEnv wait ("ZT_SNAPSHOT_WAITGO", "1");
    ScopedEnv go ("ZT_SNAPSHOT_GO", nullptr);
    ZTProcessor p;

    // The delay is 0, so nothing but the missing go signal can be holding the editor back here.
    zt::test::pumpMessages (400);
    EXPECT_FALSE (p.snapshotEditorCreated);
    EXPECT_EQ (p.snapshotEditor, nullptr);
    EXPECT_TRUE (p.snapshotTimer.isTimerRunning());
    EXPECT_FALSE (target.exists());

    // Set while the processor is already running, so the timer has to look the variable up again
    // and not rely on a value read at construction.
    setenv ("ZT_SNAPSHOT_GO", "1", 1);
    ASSERT_TRUE (pumpUntil ([&] { return finished (p); }, 10000));
    EXPECT_EQ (picture().getWidth(), 430);
}

TEST_F (SnapshotTest, DelayHoldsThePicture)
{
    ScopedEnv path ("ZT_SNAPSHOT", target.getFullPathName().toRawUTF8());
    ScopedEnv delay ("ZT_SNAPSHOT_DELAY", "600");
    ScopedEnv scale ("ZT_SNAPSHOT_SCALE", "0.5");
    ZTProcessor p;

    ASSERT_TRUE (pumpUntil ([&] { return p.snapshotEditorCreated; }));
    EXPECT_NE (p.snapshotEditor, nullptr);
    // Half of the 600 ms delay, which leaves a margin on slow machines before the file may appear.
    zt::test::pumpMessages (300);
    EXPECT_FALSE (target.exists());
    ASSERT_TRUE (pumpUntil ([&] { return finished (p); }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - p.snapshotStartMs, 600.0);
    EXPECT_TRUE (picture().isValid());
}

TEST_F (SnapshotTest, PathsThatCannotBeWrittenAreLeftAlone)
{
    // A directory at the path keeps its contents; a path in a missing folder creates nothing. In
    // both cases the editor is still deleted and the timer stopped.
    auto directory = folder.getChildFile ("shots");
    ASSERT_TRUE (directory.createDirectory());
    ASSERT_TRUE (directory.getChildFile ("keep.txt").replaceWithText ("keep"));
    // The first target exists but is a directory, the second has no parent folder.
    const juce::File targets[] = { directory, folder.getChildFile ("missing").getChildFile ("editor.png") };

    for (const auto& bad : targets)
    {
        ScopedEnv path ("ZT_SNAPSHOT", bad.getFullPathName().toRawUTF8());
        ScopedEnv delay ("ZT_SNAPSHOT_DELAY", "0");
        ScopedEnv scale ("ZT_SNAPSHOT_SCALE", "0.5");
        ZTProcessor p;
        ASSERT_TRUE (pumpUntil ([&] { return finished (p); }, 10000)) << bad.getFullPathName();
        EXPECT_EQ (p.snapshotEditor, nullptr);
    }
    EXPECT_TRUE (directory.isDirectory());
    EXPECT_EQ (directory.getChildFile ("keep.txt").loadFileAsString(), "keep");
    EXPECT_FALSE (folder.getChildFile ("missing").exists());
    // Just the "shots" directory remains, so neither attempt left a temporary file beside its
    // target.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (SnapshotTest, ClearingTheSwitchStopsTheTimer)
{
    ScopedEnv path ("ZT_SNAPSHOT", target.getFullPathName().toRawUTF8());
    // Far longer than the test waits, so the timer can stop only because the variable was cleared.
    ScopedEnv delay ("ZT_SNAPSHOT_DELAY", "100000");
    ZTProcessor p;
    ASSERT_TRUE (pumpUntil ([&] { return p.snapshotEditorCreated; }));

    unsetenv ("ZT_SNAPSHOT");
    ASSERT_TRUE (pumpUntil ([&] { return ! p.snapshotTimer.isTimerRunning(); }));
    EXPECT_FALSE (target.exists());
}

TEST (Snapshot, OffWithoutTheVariable)
{
    ScopedEnv path ("ZT_SNAPSHOT", nullptr);
    ZTProcessor p;
    EXPECT_FALSE (p.snapshotMode);
    EXPECT_FALSE (p.snapshotTimer.isTimerRunning());
}
