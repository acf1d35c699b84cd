/*
 * Checks convertShiftJis in both directions: with its flag true it turns code page bytes into
 * UTF-8, with false UTF-8 into code page bytes. Two tables pin single conversions and the handling
 * of bad input, a round trip joins the directions, and the last test runs both from four threads
 * at once.
 */
#include "devicemodel/ShiftJis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
struct Conversion
{
    const char* what;
    std::string input;
    std::string expected;
};

TEST(ShiftJis, DecodesTheWindowsCodePageAndReturnsBadInputUnchanged)
{
    // One bad byte makes the whole input come back, good prefix included: AB 82 is not shortened
    // to AB. A hex escape swallows every hex digit after it, so text behind one must start with
    // another character, as the z does.
    const std::vector<Conversion> cases = {
        {"backslash stays ASCII", "\x5C", "\x5C"},
        {"tilde stays ASCII", "\x7E", "\x7E"},
        {"81 60 is the full-width tilde", "\x81\x60", "\xEF\xBD\x9E"},
        {"87 40 is the circled one", "\x87\x40", "\xE2\x91\xA0"},
        {"half-width katakana", "\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},
        {"hiragana among ASCII", "a\x82\xA0z", "a\xE3\x81\x82z"},
        {"a lone lead byte at the end", "AB\x82", "AB\x82"},
        {"a lead byte with an invalid trail", "\x85\x40", "\x85\x40"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertShiftJis(c.input, true), c.expected);
    }
}

TEST(ShiftJis, EncodesWhatTheCodePageHoldsAndGivesNothingForTheRest)
{
    // Empty output stands for valid UTF-8 with a character the code page lacks, or for empty
    // input. The emoji followed by C0 AF, an overlong form that UTF-8 forbids, shows that validity
    // is decided first.
    const std::vector<Conversion> cases = {
        {"ASCII unchanged", "Patch \\ ~ 01", "Patch \\ ~ 01"},
        {"full-width tilde", "\xEF\xBD\x9E", "\x81\x60"},
        {"circled one", "\xE2\x91\xA0", "\x87\x40"},
        {"half-width katakana", "\xEF\xBD\xB1", "\xB1"},
        {"an emoji cannot be held", "ok \xF0\x9F\x98\x80", ""},
        {"not UTF-8 comes back unchanged", "ab\xFF", "ab\xFF"},
        {"a cut UTF-8 sequence comes back unchanged", "ab\xE3\x81", "ab\xE3\x81"},
        {"invalid input wins over an emoji", "\xF0\x9F\x98\x80\xC0\xAF", "\xF0\x9F\x98\x80\xC0\xAF"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertShiftJis(c.input, false), c.expected);
    }
}

TEST(ShiftJis, JapaneseTextSurvivesARoundTrip)
{
    const std::string text = "\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\xBC\xE3\x83\xB3 lead \xE9\x9F\xB3"; // "クリーン lead 音"
    const std::string encoded = convertShiftJis(text, false);
    ASSERT_FALSE(encoded.empty());
    // Without this check, an encoder and a decoder that both gave back their input would pass.
    EXPECT_NE(encoded, text);
    EXPECT_EQ(convertShiftJis(encoded, true), text);
}

TEST(ShiftJis, ThreadsConvertingAtOnceDoNotDisturbEachOther)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&wrong, t]
            {
                for (int i = 0; i < 300; ++i)
                {
                    // Alternate valid and broken inputs so that a shared handle's state would show.
                    const bool broken = (i + t) % 3 == 0;
                    // Thread 0 takes the broken input at i = 0, 3, 6 and thread 1 at i = 2, 5, 8,
                    // so the two kinds overlap across threads.
                    const std::string input = broken ? std::string("x\x82") : std::string("\x82\xA0\xB1");
                    const std::string expected = broken ? input : std::string("\xE3\x81\x82\xEF\xBD\xB1");
                    if (convertShiftJis(input, true) != expected)
                        ++wrong;
                    if (convertShiftJis("\xE3\x81\x82", false) != "\x82\xA0")
                        ++wrong;
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
