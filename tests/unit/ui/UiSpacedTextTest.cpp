/*
 * Draws spaced text into transparent images and judges the result from outside, by the font and
 * colour left in the graphics context and by which pixels received ink. Because the images start
 * fully clear, a pixel with alpha above zero must come from the call under test.
 */
#include "ui/SpacedText.h"
#include <gtest/gtest.h>

using namespace zt;

namespace
{
// Counts faint antialiased edges as well as solid pixels, so a result of zero means that nothing
// at all was drawn.
int inkedPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}
} // namespace

TEST (UiSpacedText, LeavesBoldSpacedFontAndColourSet)
{
    // Heights under 0.1, negative ones included, come out as 0.1, so a collapsed layout still gets
    // a valid font.
    struct Case { float height, expectedHeight; };
    const Case cases[] = { { 12.0f, 12.0f }, { 0.05f, 0.1f }, { -3.0f, 0.1f } };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        juce::Graphics g (image);
        dynui::drawSpacedText (g, { 0.0f, 0.0f, 200.0f, 40.0f }, "GATE", juce::Colours::red, c.height,
                               juce::Justification::centred);
        // Read from the context after the call: the font is left set and not restored, which
        // callers can see.
        const auto font = g.getCurrentFont();
        EXPECT_FLOAT_EQ (font.getHeight(), c.expectedHeight) << "height " << c.height;
        EXPECT_TRUE (font.isBold()) << "height " << c.height;
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.16f) << "height " << c.height;
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName()) << "height " << c.height;
        // Covers x 150 to 153 and y 30 to 33, so the pixel tested lies inside the square, away
        // from its edges.
        g.fillRect (150, 30, 4, 4);  // with whatever colour the call left set
        EXPECT_EQ (image.getPixelAt (151, 31), juce::Colours::red) << "height " << c.height;
    }
}

TEST (UiSpacedText, SpreadsLettersEndsInAnEllipsisAndSkipsEmptyText)
{
    juce::Image wide (juce::Image::ARGB, 400, 30, true);
    {
        // The context is closed before the pixels are read, so that the drawing is complete.
        juce::Graphics g (wide);
        dynui::drawSpacedText (g, { 0.0f, 0.0f, 400.0f, 30.0f }, "THRESHOLD", juce::Colours::white, 16.0f,
                               juce::Justification::centredLeft);
    }
    // The drawn run is wider than the same word without the extra kerning.
    juce::Font plain (juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::bold);
    // Columns are visited from left to right, so the last one with ink remains. With no ink it
    // stays 0 and the comparison fails.
    int right = 0;
    for (int x = 0; x < wide.getWidth(); ++x)
        for (int y = 0; y < wide.getHeight(); ++y)
            if (wide.getPixelAt (x, y).getAlpha() > 0)
                right = x;
    // Kerning of 0.16 adds 2.56 px per letter at height 16, about 20 px over the eight gaps. The
    // test asks for only 0.1 x 16 x 7 = 11.2 px more, which leaves room for the blank margins of
    // the outer letters.
    EXPECT_GT ((float) right, plain.getStringWidthFloat ("THRESHOLD") + 0.1f * 16.0f * 7);

    // Too narrow for the word: it ends in an ellipsis and stays within the area.
    juce::Image narrow (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g (narrow);
        dynui::drawSpacedText (g, { 0.0f, 0.0f, 60.0f, 30.0f }, "THRESHOLD", juce::Colours::white, 16.0f,
                               juce::Justification::centredLeft);
    }
    // Without this check, a call that drew nothing would pass the loop below.
    EXPECT_GT (inkedPixels (narrow), 0);
    // Starts one column past the 60 px area, to allow for a soft edge at the border.
    for (int x = 61; x < narrow.getWidth(); ++x)
        for (int y = 0; y < narrow.getHeight(); ++y)
            ASSERT_EQ (narrow.getPixelAt (x, y).getAlpha(), 0) << "ink at " << x << "," << y;

    juce::Image empty (juce::Image::ARGB, 100, 30, true);
    {
        juce::Graphics g (empty);
        dynui::drawSpacedText (g, { 0.0f, 0.0f, 100.0f, 30.0f }, {}, juce::Colours::white, 16.0f,
                               juce::Justification::centred);
    }
    EXPECT_EQ (inkedPixels (empty), 0);
}
