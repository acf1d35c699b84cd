/*
 * Checks that cache files are written in the background, in the order queued, with one outcome
 * reported per write. The first test queues good and impossible targets and uses flush() to wait
 * for their callbacks. The second stops the writer with work still queued and then writes once
 * more.
 */
#include "devicemodel/ModuleCacheWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// Leaves out the terminating zero, so the file read back equals the text.
juce::MemoryBlock bytesOf(const char* text)
{
    return juce::MemoryBlock(text, std::strlen(text));
}

TEST(ModuleCacheWriter, WritesInOrderOffTheCallersThreadAndFlushWaitsForEveryDone)
{
    testkit::ScopedTempFolder folder;
    const auto replaced = folder.getChild("OLD_100.vx2");
    ASSERT_TRUE(replaced.replaceWithText("the old version"));
    // A plain file in the place of a folder makes the third write fail, as no folder can be
    // created beneath it.
    const auto blocker = folder.getChild("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder would have to be"));

    struct Case
    {
        juce::File target;
        const char* content;
        bool written;
    };
    const std::vector<Case> cases{
        {folder.getChild("NEW_100.vx2"), "a new module", true},
        {replaced, "the new version", true},
        {blocker.getChildFile("inside").getChildFile("X_1.vx2"), "nowhere to go", false},
    };

    ModuleCacheWriter writer;
    std::mutex mutex;
    std::vector<bool> outcomes;
    std::atomic<bool> offTheCaller{true};
    const auto caller = std::this_thread::get_id();
    for (const auto& c : cases)
        writer.write(c.target.getFullPathName().toStdString(), bytesOf(c.content),
                     [&](bool written)
                     {
                         if (std::this_thread::get_id() == caller)
                             offTheCaller = false;
                         // The callback runs on another thread than the test, so the list is
                         // shared under a lock.
                         std::lock_guard<std::mutex> lock(mutex);
                         outcomes.push_back(written);
                     });
    // Must come before the results are read. The callbacks hold references to the locals above.
    writer.flush();

    EXPECT_TRUE(offTheCaller);
    std::vector<bool> expected;
    for (const auto& c : cases)
        expected.push_back(c.written);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(outcomes, expected);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        if (c.written)
            EXPECT_EQ(c.target.loadFileAsString(), c.content);
        else
            EXPECT_FALSE(c.target.exists());
    }
    EXPECT_EQ(blocker.loadFileAsString(), "a file where a folder would have to be");
    // Only the finished files: no temporary file is left beside them.
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFiles), 3);
}

TEST(ModuleCacheWriter, StoppingWritesWhatIsQueuedAndLaterWritesHappenAtOnce)
{
    testkit::ScopedTempFolder folder;
    ModuleCacheWriter writer;
    for (int i = 0; i < 20; ++i)
        writer.write(folder.getChild("M" + juce::String(i) + "_1.vx2").getFullPathName().toStdString(),
                     bytesOf("queued"), {});
    // No flush comes before this, so the 20 files prove that stop() finishes the queue.
    writer.stop();
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFiles), 20);

    // A plain bool is enough: after stop() the callback has run by the time write() returns.
    bool written = false;
    writer.write(folder.getChild("LATE_1.vx2").getFullPathName().toStdString(), bytesOf("late"),
                 [&](bool ok) { written = ok; });
    EXPECT_TRUE(written);
    EXPECT_EQ(folder.getChild("LATE_1.vx2").loadFileAsString(), "late");
}
} // namespace
