/*
 * Pins down the accent colour helpers and the values that ZTLookAndFeel hands to JUCE: corner
 * radii, colour ids, slider arcs and fonts. The accent tests build on one another, as
 * accentGradient ends in the colour accentVariant returns and accentOf reads back the property
 * setAccent stores. Expected values are written out as numbers, so changing a constant in the UI
 * code means changing its row here too. Each test builds its own components and shares no state.
 */
#include "tests/unit/UiTestSupport.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <gtest/gtest.h>

using namespace zt::ui;
using juce::Colour;

namespace
{
struct Hsb
{
    float h, s, b;
};

Hsb hsbOf (Colour c)
{
    Hsb r {};
    c.getHSB (r.h, r.s, r.b);
    return r;
}
} // namespace

TEST (UiAccent, VariantShiftsHueAwayFromRedAndRaisesSaturationAndBrightness)
{
    // Hues up to 0.78 move up by 0.1 and higher ones down, except that low hues step back through
    // zero: 0.05 - 0.1 wraps to 0.95. Saturation and brightness are multiplied by 1.05 and capped,
    // so 0.6 gives 0.63 while 0.98 gives 1.029 and then 1.
    struct Case { Colour in; float hue; float sat; float bright; };
    const Case cases[] = {
        // The palette accent (hue 0.627, saturation 0.761) moves up by 0.1.
        { Palette::accent, 0.727f, 0.799f, 1.0f },
        // Pure red wraps below zero to 0.9; saturation and brightness stay capped at 1.
        { Colour (0xffff0000), 0.9f, 1.0f, 1.0f },
        // A low hue also wraps; a hue past 0.78 moves down.
        { Colour::fromHSV (0.05f, 0.5f, 0.5f, 1.0f), 0.95f, 0.525f, 0.525f },
        { Colour::fromHSV (0.85f, 0.6f, 0.8f, 1.0f), 0.75f, 0.63f, 0.84f },
        { Colour::fromHSV (0.5f, 0.98f, 0.98f, 1.0f), 0.6f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto v = accentVariant (c.in);
        const auto hsb = hsbOf (v);
        // Colour keeps 8-bit channels, so the components read back carry rounding error. The plain
        // difference knows nothing of hue wrapping: an expected hue close to 0 or 1 could fail
        // although the colours match.
        EXPECT_NEAR (hsb.h, c.hue, 0.01f) << c.in.toString();
        EXPECT_NEAR (hsb.s, c.sat, 0.01f) << c.in.toString();
        EXPECT_NEAR (hsb.b, c.bright, 0.01f) << c.in.toString();
        EXPECT_EQ (v.getAlpha(), 255);
    }
    EXPECT_EQ (accentVariant (Colour (0x203d6bffu)).getAlpha(), 255); // translucent in, opaque out
}

TEST (UiAccent, GradientRunsLinearlyFromColourToVariantWithScaledAlpha)
{
    // Position and size all differ, so a lost origin or swapped sides shows: the corners are (10,
    // 20) and (40, 60).
    const juce::Rectangle<float> area (10.0f, 20.0f, 30.0f, 40.0f);
    const auto g = accentGradient (Palette::accent, area, 1.0f);
    EXPECT_FALSE (g.isRadial);
    EXPECT_EQ (g.point1, area.getTopLeft());
    EXPECT_EQ (g.point2, area.getBottomRight());
    ASSERT_EQ (g.getNumColours(), 2);
    EXPECT_EQ (g.getColour (0), Palette::accent);
    EXPECT_EQ (g.getColour (1), accentVariant (Palette::accent));

    const auto clear = accentGradient (Palette::accent, area, 0.0f);
    EXPECT_EQ (clear.getColour (0).getAlpha(), 0);
    EXPECT_EQ (clear.getColour (1).getAlpha(), 0);

    // Alpha bytes multiply and round: 128 x 0.5 = 64; the opaque variant 255 x 0.5 = 127.5 -> 128.
    const auto half = accentGradient (Colour (0x803d6bffu), area, 0.5f);
    EXPECT_EQ (half.getColour (0).getAlpha(), 64);
    EXPECT_EQ (half.getColour (1).getAlpha(), 128);
}

TEST (UiLookAndFeel, ButtonCornerIsAPillUpTo29PixelsThen9)
{
    // Up to 29 the radius is (height - 1) / 2: 10 gives 4.5 and 29 gives 14. Height 0 would give
    // -0.5, and must come out as 0.
    const std::pair<float, float> cases[] = { { 10, 4.5f }, { 29, 14 }, { 30, 9 }, { 40, 9 }, { 1, 0 }, { 0, 0 } };
    for (const auto& [height, radius] : cases)
        EXPECT_FLOAT_EQ (ZTLookAndFeel::buttonCornerRadius (height), radius) << height;
}

TEST (UiLookAndFeel, LitTextIsInkOnlyOnBrightAccents)
{
    EXPECT_EQ (textOnAccent (juce::Colours::white), Palette::ink);
    EXPECT_EQ (textOnAccent (Colour (0xffffff00)), Palette::ink);   // yellow, brightness 0.97
    EXPECT_EQ (textOnAccent (Palette::accent), juce::Colours::white); // brightness 0.45
    // A grey's perceived brightness is its level: 181/255 = 0.710 is below the threshold, 186/255 = 0.729 above.
    EXPECT_EQ (textOnAccent (Colour::greyLevel (181.0f / 255.0f)), juce::Colours::white);
    EXPECT_EQ (textOnAccent (Colour::greyLevel (186.0f / 255.0f)), Palette::ink);
}

TEST (UiLookAndFeel, AccentPropertyRoundTripsAndFallsBackToThePalette)
{
    juce::Component c;
    // A fresh component has no accent property, which must read as the palette accent.
    EXPECT_EQ (accentOf (c), Palette::accent);
    setAccent (c, Colour (0xffaabb01));
    // The property holds text, alpha digits first, so code that writes it directly must keep that
    // order.
    EXPECT_EQ (c.getProperties()[accentProperty].toString(), "ffaabb01");
    EXPECT_EQ (accentOf (c), Colour (0xffaabb01));
    c.getProperties().set (accentProperty, "FF102030"); // any hex text is accepted
    EXPECT_EQ (accentOf (c), Colour (0xff102030));
}

TEST (UiLookAndFeel, ColourTableUsesThePalette)
{
    ZTLookAndFeel lnf;
    // Raw ids are checked against the table that the constructor alone has filled.
    const std::pair<int, Colour> table[] = {
        { 0x1005700, Palette::background }, { 0x1000700, Palette::surface }, { 0x1000600, Palette::text },
        { 0x1000900, Palette::raised },     { 0x1000800, Palette::text },    { 0x1000b00, Palette::surface },
        { 0x1000a00, Palette::text },       { 0x1000c00, Palette::outline }, { 0x1000e00, Palette::textDim },
        { 0x1000100, Palette::surface },    { 0x1000102, Palette::text },    { 0x1000103, Palette::background },
        { 0x1000281, Palette::text },       { 0x1000200, Palette::surface }, { 0x1000201, Palette::text },
        { 0x1000205, Palette::outline },    { 0x1000206, Palette::accent },  { 0x1001400, Palette::text },
        { 0x1001700, Colour (0x00000000) }, { 0x1001800, Palette::surface }, { 0x1001810, Palette::text },
    };
    for (const auto& [id, colour] : table)
        EXPECT_EQ (lnf.findColour (id), colour) << juce::String::toHexString (id);
}

TEST (UiLookAndFeel, ValueArcStartsAtTheStartOrAtTheCentreWhenBipolar)
{
    // The ends are 1.25 pi and 2.75 pi, so the centre is 2 pi, straight up in JUCE's clockwise
    // angles.
    const float s = 1.25f * juce::MathConstants<float>::pi, e = 2.75f * juce::MathConstants<float>::pi, mid = 0.5f * (s + e);
    EXPECT_EQ (ZTLookAndFeel::valueArc (s + 1.0f, s, e, false), juce::Range<float> (s, s + 1.0f));
    EXPECT_TRUE (ZTLookAndFeel::valueArc (s, s, e, false).isEmpty());
    // An empty range needs equal ends, so a centre rounded differently from mid would leave a
    // sliver and fail.
    EXPECT_TRUE (ZTLookAndFeel::valueArc (mid, s, e, true).isEmpty());
    // Below the centre the value becomes the start of the arc. juce::Range collapses when its
    // start exceeds its end, so the smaller angle has to come first.
    EXPECT_EQ (ZTLookAndFeel::valueArc (mid - 1.0f, s, e, true), juce::Range<float> (mid - 1.0f, mid));
    EXPECT_EQ (ZTLookAndFeel::valueArc (mid + 0.5f, s, e, true), juce::Range<float> (mid, mid + 0.5f));
}

TEST (UiFonts, MonoFontIsMonospacedAndLabelsKeepIt)
{
    // Whatever face stands in for "Menlo", it must be installed, monospaced and produce glyphs.
    const auto mono = monoFont (11.0f);
    EXPECT_FALSE (mono.isBold());
    EXPECT_FLOAT_EQ (mono.getHeight(), 11.0f);
    // Without this check, a face that yields no glyphs would pass the next one with two widths of
    // zero.
    EXPECT_GT (mono.getStringWidthFloat ("iiii"), 0.0f);
    EXPECT_NEAR (mono.getStringWidthFloat ("iiii"), mono.getStringWidthFloat ("WWWW"), 0.01f);
    const juce::Font sans (12.0f);
    // The control case: a proportional font must show a clear difference, which proves that the
    // measurement can tell the two kinds apart.
    EXPECT_GT (sans.getStringWidthFloat ("WWWW"), sans.getStringWidthFloat ("iiii") * 1.5f);

    ZTLookAndFeel lnf;
    juce::Label value, caption;
    value.setFont (monoFont (10.0f));
    EXPECT_EQ (lnf.getLabelFont (value), monoFont (10.0f));
    // A label whose font was not set gets the 12-point default instead of the font juce::Label
    // starts with.
    EXPECT_EQ (lnf.getLabelFont (caption), juce::Font (12.0f));

    juce::Slider slider;
    // createSliderTextBox returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::Label> box (lnf.createSliderTextBox (slider));
    EXPECT_EQ (lnf.getLabelFont (*box), monoFont (11.0f));
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), Colour (0x00000000));
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId), Colour (0x00000000));

    juce::ComboBox combo;
    EXPECT_FLOAT_EQ (lnf.getComboBoxFont (combo).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 14.0f);
}
