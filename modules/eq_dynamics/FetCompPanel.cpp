/*
 * Builds and runs the editor of the FET compressor: a factory picks the panel, a custom component
 * draws and handles the ratio cells, and the panel places knobs, bars, switches and needles. A
 * press on a ratio cell goes to the parameter, and the change comes back through the attachment to
 * redraw the cells. The blue stripe and the choice of visible needle are polled by a timer from
 * raw parameter values instead. Full and compact layouts place the same child components in
 * integer arithmetic, and which one applies is fixed at construction.
 */
#include "modules/eq_dynamics/FetCompPanel.h"

#include "ui/SpacedText.h"
#include "ui/MeterSources.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> FetComp::createPanel (ModuleUIContext& context)
{
    // The panel dereferences the state unchecked, so without one the base class supplies the
    // editor.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::FetPanel> (*this, context);
}

PanelSize FetComp::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 880, 400 };
}
} // namespace zt

namespace zt::ui
{
//==============================================================================
FetRatioButtons::FetRatioButtons (juce::AudioProcessorValueTreeState& state, const juce::String& paramId,
                                  juce::Colour accentColour, bool sideBySide)
    : accent (accentColour), horizontal (sideBySide)
{
    // An unknown ID leaves the attachment null: the cells still draw with choice 0 lit, and
    // presses do nothing.
    if (auto* parameter = state.getParameter (paramId))
    {
        // Changes from a press here, from automation or from a preset all arrive through this
        // callback, the one place that sets `current`; that is why the press handler doesn't
        // repaint.
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float value)
        {
            current = (int) std::nearbyint (value); // halves to even
            repaint();
        });
        // Later callbacks come only on changes, so without this call the cells would show choice 0
        // until the first one.
        attachment->sendInitialUpdate();
    }
}

FetRatioButtons::~FetRatioButtons()
{
    // The callback captures `this`. As the first declared member the attachment would be destroyed
    // last, so it is dropped before the other members go.
    attachment.reset();
}

bool FetRatioButtons::isLit (int position) const noexcept
{
    // Choice 4 is the all-buttons mode: position 5 lights by the first test, positions 1 to 4 by
    // the second, and position 0 ("2") stays dark.
    return current == cellChoice[position] || (current == 4 && position >= 1 && position <= 4);
}

int FetRatioButtons::cellAt (float x, float y) const noexcept
{
    const int w = getWidth(), h = getHeight();
    if (x < 0.0f || y < 0.0f || x >= (float) w || y >= (float) h)
        return -1;
    // A component too small for six whole cells has none to press.
    const int cell = (horizontal ? w : h) / numCells;
    if (cell <= 0)
        return -1;
    // Truncation works as a floor because negative coordinates were turned away above. Pixels left
    // over by the whole-number cell size belong to no cell: a width of 100 gives cells of 16, so x
    // = 97 yields 6 and returns -1.
    const int position = (int) ((horizontal ? x : y) / (float) cell);
    return position < numCells ? position : -1;
}

void FetRatioButtons::mouseDown (const juce::MouseEvent& e)
{
    const int position = cellAt (e.position.x, e.position.y);
    // Sends the choice index, not the position: the first cell sends 5. The complete gesture lets
    // the host record the press as one edit.
    if (position >= 0 && attachment != nullptr)
        attachment->setValueAsCompleteGesture ((float) cellChoice[position]);
}

void FetRatioButtons::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    for (int p = 0; p < numCells; ++p)
    {
        // Multiplying before dividing spreads the rounding over the cells: a width of 100 puts the
        // left edges at 2, 18, 35, 52, 68 and 85, each cell 12 wide.
        const auto cell = horizontal ? juce::Rectangle<float> ((float) (2 + p * w / 6), 2.0f, (float) std::max (0, w / 6 - 4),
                                                               (float) std::max (0, h - 4))
                                     : juce::Rectangle<float> (2.0f, (float) (2 + p * h / 6), (float) std::max (0, w - 4),
                                                               (float) std::max (0, h / 6 - 4));
        const bool lit = isLit (p);

        // Painted back to front: shadow, glow, body, gloss, outline, label. The glow reaches 2.5
        // pixels past the cell and must lie under the body.
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (cell.translated (0.0f, 1.5f), 4.0f);

        float outlineAlpha;
        if (lit)
        {
            g.setColour (accent.withAlpha ((juce::uint8) 0x47));
            g.fillRoundedRectangle (cell.expanded (2.5f), 6.0f);
            g.setGradientFill (accentGradient (accent, cell, 1.0f));
            g.fillRoundedRectangle (cell, 4.0f);
            g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x38), cell.getCentreX(),
                                                     cell.getY(), juce::Colours::white.withAlpha ((juce::uint8) 0),
                                                     cell.getCentreX(), cell.getCentreY(), false));
            g.fillRoundedRectangle (cell, 4.0f);
            outlineAlpha = 0.35f;
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3d44), cell.getX(), cell.getY(),
                                                     juce::Colour (0xff1f2125), cell.getX(), cell.getBottom(), false));
            g.fillRoundedRectangle (cell, 4.0f);
            outlineAlpha = 0.1f;
        }

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (255.0f * outlineAlpha)));
        g.drawRoundedRectangle (cell.reduced (0.5f), 4.0f, 1.0f);

        g.setColour (Palette::text.withAlpha ((juce::uint8) (lit ? 0xff : 0xd9)));
        g.setFont (juce::Font (std::min (0.48f * cell.getHeight(), 13.0f), juce::Font::bold));
        g.drawText (cellLabel[p], cell, juce::Justification::centred, true);
    }
}

//==============================================================================
FetPanel::FetPanel (FetComp& m, const ModuleUIContext& context)
    : module (m), compact (context.compact), heritage (context.heritage), accent (context.accent)
{
    auto& state = *context.state;
    auto id = [this] (const char* shortId) { return module.paramId (shortId); };

    inputKnob = std::make_unique<Knob> (state, id ("input"), "Input", heritage, accent, compact);
    outputKnob = std::make_unique<Knob> (state, id ("output"), "Output", heritage, accent, compact);
    attackKnob = std::make_unique<Knob> (state, id ("attack"), "Attack", heritage, accent, true);
    releaseKnob = std::make_unique<Knob> (state, id ("release"), "Release", heritage, accent, true);
    // Stays null for a module without a mix parameter, so the child list and both layouts have to
    // allow for that.
    if (module.hasMix)
        mixKnob = std::make_unique<Knob> (state, id ("mix"), "Mix", heritage, accent, true);

    ratioButtons = std::make_unique<FetRatioButtons> (state, id ("ratio"), accent, compact);
    revisionBar = std::make_unique<ChoiceBar> (state, id ("rev"), accent);
    hpfBar = std::make_unique<ChoiceBar> (state, id ("schpf"), accent);
    meterBar = std::make_unique<ChoiceBar> (state, id ("meter"), accent);
    extScToggle = std::make_unique<Toggle> (state, id ("extsc"), "Ext SC", accent);
    linkToggle = std::make_unique<Toggle> (state, id ("link"), "Link", accent);
    grNeedle = std::make_unique<NeedleMeter> (meterSource (module.meter), true, "GAIN REDUCTION");
    vuNeedle = std::make_unique<NeedleMeter> (meterSource (module.outputVu), false, "OUTPUT VU");

    meterValue = state.getRawParameterValue (id ("meter"));
    revValue = state.getRawParameterValue (id ("rev"));

    // The casts are needed because a braced list in a range-based for must have a single element
    // type.
    for (juce::Component* c : { (juce::Component*) inputKnob.get(), (juce::Component*) outputKnob.get(),
                                 (juce::Component*) attackKnob.get(), (juce::Component*) releaseKnob.get(),
                                 (juce::Component*) ratioButtons.get(), (juce::Component*) revisionBar.get(),
                                 (juce::Component*) hpfBar.get(), (juce::Component*) meterBar.get(),
                                 (juce::Component*) extScToggle.get(), (juce::Component*) linkToggle.get(),
                                 (juce::Component*) grNeedle.get() })
        addAndMakeVisible (c);
    // Added hidden, as it shares its bounds with the reduction needle; the timer swaps the two so
    // that one shows at a time.
    addChildComponent (*vuNeedle);
    if (mixKnob != nullptr)
        addAndMakeVisible (*mixKnob);

    // The compact card has no room for the filter, the meter choice and the switches.
    if (compact)
        for (juce::Component* c : { (juce::Component*) hpfBar.get(), (juce::Component*) meterBar.get(),
                                    (juce::Component*) extScToggle.get(), (juce::Component*) linkToggle.get() })
            c->setVisible (false);

    startTimer (100);
}

FetPanel::~FetPanel()
{
    // A tick uses the needles, and the Timer base is destroyed only after the members, so the
    // timer has to stop here.
    stopTimer();
}

int FetPanel::choiceIndex (const std::atomic<float>* value) const noexcept
{
    // Choices are held as floats, hence the rounding. A missing parameter counts as choice 0: the
    // reduction needle and the "Blue" look.
    return value != nullptr ? (int) std::lround (value->load (std::memory_order_relaxed)) : 0;
}

void FetPanel::timerCallback()
{
    const bool showOutput = choiceIndex (meterValue) == 1;
    if (vuNeedle->isVisible() != showOutput)
    {
        vuNeedle->setVisible (showOutput);
        grNeedle->setVisible (! showOutput);
    }

    const bool blue = choiceIndex (revValue) == 0;
    // `blueShown` only spares a repaint on each tick; paint reads the parameter itself. It starts
    // false, so with "Blue" chosen the first tick repaints.
    if (blue != blueShown)
    {
        blueShown = blue;
        repaint();
    }
}

void FetPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;

    const int w = getWidth(), h = getHeight();
    if (choiceIndex (revValue) == 0)
    {
        // Inset by 40 on both sides. A translucent band 8 high lies behind an opaque one 4 high,
        // centred on it.
        const float stripe = (float) std::max (0, w - 80);
        g.setColour (juce::Colour (0x38bfd6ffu));
        g.fillRoundedRectangle (40.0f, 8.0f, stripe, 8.0f, 3.0f);
        g.setColour (juce::Colour (0xffbfd6ffu));
        g.fillRoundedRectangle (40.0f, 10.0f, stripe, 4.0f, 2.0f);
    }

    const auto ratio = ratioButtons->getBounds().toFloat();
    dynui::drawSpacedText (g, { ratio.getX(), ratio.getY() - 18.0f, ratio.getWidth(), 14.0f }, "RATIO",
                           heritage ? juce::Colours::white : Palette::text, 10.0f, juce::Justification::centred);

    const auto dim = heritage ? juce::Colours::white.withAlpha ((juce::uint8) 184) : Palette::textDim;
    auto caption = [&] (const juce::Component& bar, const char* text)
    {
        const auto b = bar.getBounds().toFloat();
        dynui::drawSpacedText (g, { b.getX(), b.getY() - 16.0f, b.getWidth(), 14.0f }, text, dim, 9.5f,
                               juce::Justification::centredLeft);
    };
    caption (*revisionBar, "REVISION");
    caption (*hpfBar, "SIDECHAIN HIGH-PASS");

    const int titleHeight = std::min (h, 20);
    dynui::drawSpacedText (g, { 0.0f, (float) (h - titleHeight), (float) w, (float) titleHeight },
                           "FIELD-EFFECT COMPRESSOR  -  ZT-03", dim, 9.5f, juce::Justification::centred);
}

void FetPanel::resized()
{
    if (compact)
        layoutCompact (getWidth(), getHeight());
    else
        layoutFull (getWidth(), getHeight());
}

// Integer arithmetic throughout; divisions round towards zero.
void FetPanel::layoutFull (int w, int h)
{
    using std::max, std::min;

    // Columns: input side, centre, output side.
    const int sides = max (0, w - 52);
    // Each size is taken from what the earlier ones left, so none goes negative and the left
    // column is served first when space is short. A width of 880 gives L = R = 190, xR = 664, xC =
    // 234 and C = 412, of which the needles get C2 = 334.
    const int L = min (sides, 190);
    const int R = min (sides - L, 190);
    const int xR = w - 26 - R;
    const int xC = L + 44;
    const int C = max (0, w - 88 - L - R);
    const int C1 = C - min (C, 64); // left of the ratio buttons
    const int C2 = C1 - min (C1, 14); // needles

    // Side columns: big knob, gap, small knob.
    const int H = max (0, h - 32);
    // The same scheme downwards, with margins of 16 at top and bottom: a height of 400 gives H =
    // 368, T = 196, G = 14 and B = 158.
    const int T = min (H, 196);
    const int G = min (H - T, 14);
    const int B = H - T - G;

    // Centre column: meters, gap, bar row, gap, switch row.
    const int M = min (H, 200);
    // At a height of 400 the bars start at 246 and the switches at 288; the gap A leaves room for
    // the captions painted above the bars.
    const int A = min (H - M, 30);
    const int Q = min (H - M - A, 30);
    const int barY = M + A + 16;
    const int F = min (H - M - A - Q, 12);
    const int toggleH = min (H - M - A - Q - F, 28);
    const int toggleY = M + A + Q + F + 16;

    inputKnob->setBounds (34, 16, max (0, L - 16), T);
    // Fixed in size and centred: with B below 110 the knob moves up by half the shortfall instead
    // of shrinking, so B = 80 shifts it by -15.
    attackKnob->setBounds (26 + (L - 96) / 2, T + G + 16 + (min (B, 110) - 110) / 2, 96, 110);
    outputKnob->setBounds (xR + 8, 16, max (0, R - 16), T);

    const int k = mixKnob != nullptr ? 100 : 110;
    releaseKnob->setBounds (xR + (R - 96) / 2, T + G + 16 + (min (B, k) - k) / 2, 96, k);
    if (mixKnob != nullptr)
    {
        // What is left of the right column under the release knob, at most 86 high.
        const int top = releaseKnob->getBottom();
        // At a height of 400 the release knob ends at 326 and the body at 384, leaving 58 for this
        // knob.
        mixKnob->setBounds (xR + (R - 84) / 2, top, 84, min (86, max (0, 16 + H - top)));
    }

    const juce::Rectangle<int> needles (xC, 34, C2, max (0, M - 52));
    grNeedle->setBounds (needles);
    vuNeedle->setBounds (needles);
    ratioButtons->setBounds (xC + C1, 34, min (C, 64), max (0, M - 22));
    meterBar->setBounds (xC + (C2 - 170) / 2, M - min (M, 26) + 16 + (min (M, 26) - 26) / 2, 170, 26);

    const int r = min (C, (40 * C) / 100);
    const int gap = min (C - r, 12);
    revisionBar->setBounds (L + 46, barY, max (0, r - 4), Q);
    hpfBar->setBounds (L + 46 + r + gap, barY, max (0, C - r - gap - 4), Q);

    const int scWidth = min (C, 110);
    const int g = min (C - scWidth, 10);
    extScToggle->setBounds (xC, toggleY, scWidth, toggleH);
    linkToggle->setBounds (xC + scWidth + g, toggleY, min (C - scWidth - g, 90), toggleH);
}

void FetPanel::layoutCompact (int w, int h)
{
    using std::max, std::min;

    const int c = max (0, w - 8), e = max (0, h - 4);
    // In effect 55 % of (w - 8) and 46 % of (h - 4): a card of 300 by 230 gives a = 160 and b =
    // 103.
    const int a = min (c, (55 * w - 440) / 100);
    const int b = min (e, (46 * h - 184) / 100);

    const juce::Rectangle<int> needles (6, 4, max (0, a - 4), max (0, b - 4));
    grNeedle->setBounds (needles);
    vuNeedle->setBounds (needles);

    const int s = min (c - a, 6);
    const int x = a + s + 4, width = max (0, c - a - s);
    ratioButtons->setBounds (x, 4, width, max (0, b / 2 - 4));
    revisionBar->setBounds (x, b / 2 + 5, width, max (0, b - b / 2 - 6));

    Knob* row[] = { inputKnob.get(), attackKnob.get(), releaseKnob.get(), outputKnob.get(), mixKnob.get() };
    // The mix knob is last in the row, so a count of 4 stops before its null pointer.
    const int n = mixKnob != nullptr ? 5 : 4;
    int left = c, kx = 4;
    for (int i = 0; i < n; ++i)
    {
        // Equal whole widths, with the remainder left empty on the right: c = 292 gives five knobs
        // 58 each, or four 73.
        const int kw = min (left, c / n);
        row[i]->setBounds (kx, b + 2, kw, e - b);
        kx += kw;
        left -= kw;
    }
}
} // namespace zt::ui
