/*
 * Builds and runs the saturator's editor in a full or a compact layout, chosen at construction.
 * The constructor makes the module-wide controls, then rebuildBandControls() binds the rest to a
 * single band. The module's selectedBand is the shared state: the band strip's callback rebuilds
 * from it, and a timer polls it for other changes. A rebuild also calls resized(), which stores
 * the areas that paint() later draws its captions into.
 */
#include "modules/tone/SaturatorPanel.h"

#include "core/BandParamId.h"
#include "ui/MeterSources.h"

namespace zt
{
std::unique_ptr<juce::Component> Saturator::createPanel (ModuleUIContext& context)
{
    // The panel's constructor dereferences context.state without a check, so a context with no
    // parameter state gets the base class's panel instead.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<toneui::SatPanel> (*this, context);
}

PanelSize Saturator::getPanelSize (bool compact) const { return compact ? PanelSize { 300, 230 } : PanelSize { 940, 460 }; }
} // namespace zt

namespace zt::toneui
{
using ui::Palette;

namespace
{
const juce::Colour deltaColour { 0xff8c7bffu };

// Areas cut from a working rectangle: a take hands out at most what is left.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& r, int n) { return r.removeFromTop (std::min (n, r.getHeight())); }
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& r, int n) { return r.removeFromLeft (std::min (n, r.getWidth())); }
juce::Rectangle<int> takeRight (juce::Rectangle<int>& r, int n) { return r.removeFromRight (std::min (n, r.getWidth())); }

template <typename C>
void place (const std::unique_ptr<C>& c, juce::Rectangle<int> r)
{
    if (c != nullptr)
        c->setBounds (r);
}
} // namespace

SatPanel::SatPanel (Saturator& module, ModuleUIContext& ctx)
    : saturator (&module), context (ctx), compact (ctx.compact), transferView (module, ctx.compact)
{
    satAccent() = context.accent;
    const auto accent = satAccent();
    auto& state = *context.state;
    auto id = [this] (const char* key) { return saturator->paramId (key); };

    addAndMakeVisible (transferView);
    if (! compact)
    {
        bandStrip = std::make_unique<SatBandStrip> (module, context);
        bandStrip->onBandSelected = [this] { rebuildBandControls(); };
    }
    // A module with one band gets no band-count bar, so both layouts test this pointer and leave
    // its space to what follows.
    if (saturator->maxBands > 1)
        bandsChoice = std::make_unique<ui::ChoiceBar> (state, id ("bands"), accent);
    if (! compact)
    {
        autoGainToggle = std::make_unique<ui::Toggle> (state, id ("autogain"), "Auto Gain", accent);
        hqToggle = std::make_unique<ui::Toggle> (state, id ("hq"), "HQ 16x", accent);
        deltaToggle = std::make_unique<ui::Toggle> (state, id ("delta"), "Delta", deltaColour);
        stereoChoice = std::make_unique<ui::ChoiceBar> (state, id ("stereo"), accent);
        bumpKnob = std::make_unique<ui::Knob> (state, id ("bump"), "Head Bump", context.heritage, accent, true);
        wowKnob = std::make_unique<ui::Knob> (state, id ("wow"), "Wow", context.heritage, accent, true);
        auto* sat = saturator;
        saturationMeter = std::make_unique<ui::NeedleMeter> (
            [sat] {
                // Reads selectedBand afresh each time, so the meter needs no rebuild when the band
                // changes. The index is held to 0..maxBands - 1 because nothing here has clamped
                // it yet: with maxBands 4, a value of 6 reads band 3.
                const int b = sat->selectedBand < 0 ? 0 : std::min (sat->maxBands - 1, sat->selectedBand);
                return sat->bandSaturationDb[b].load (std::memory_order_relaxed);
            },
            true, "SATURATION");
    }

    for (juce::Component* c : std::initializer_list<juce::Component*> { bandStrip.get(), bandsChoice.get(), autoGainToggle.get(),
                                                                        hqToggle.get(), deltaToggle.get(), stereoChoice.get(),
                                                                        bumpKnob.get(), wowKnob.get(), saturationMeter.get() })
        if (c != nullptr)
            addAndMakeVisible (c);

    rebuildBandControls();
    startTimer (100);
}

SatPanel::~SatPanel() { stopTimer(); }

// Clamps selectedBand to the active bands, writes it back, and replaces the band's controls with
// ones whose parameter IDs name that band. The clamp needs at least one active band, or its upper
// limit would be -1. With 2 bands active and selectedBand 3, panel and module both end up at index
// 1.
void SatPanel::rebuildBandControls()
{
    const int n = saturator->numActiveBands();
    saturator->selectedBand = juce::jlimit (0, n - 1, saturator->selectedBand);
    shownBand = saturator->selectedBand;
    const auto c = satBandColour (shownBand);
    const bool h = context.heritage;
    auto& state = *context.state;
    auto bandId = [this] (const char* key) { return bandParamId (*saturator, shownBand, key); };

    // Assigning a new control deletes the old one, and a JUCE component leaves its parent when
    // destroyed, so only the new ones need handling below.
    styleGrid = std::make_unique<SatStyleGrid> (state, bandId ("style"), c, 4);
    driveKnob = std::make_unique<ui::Knob> (state, bandId ("drive"), "Drive", h, c, compact);
    toneKnob = std::make_unique<ui::Knob> (state, bandId ("tone"), "Tone", h, c, true);
    dynamicsKnob = std::make_unique<ui::Knob> (state, bandId ("dyn"), "Dynamics", h, c, true);
    mixKnob = std::make_unique<ui::Knob> (state, bandId ("mix"), "Mix", h, c, true);
    levelKnob = std::make_unique<ui::Knob> (state, bandId ("level"), "Level", h, c, true);
    bandBypassToggle = std::make_unique<ui::Toggle> (state, bandId ("byp"), "Bypass", Palette::alert);

    for (juce::Component* comp : std::initializer_list<juce::Component*> { styleGrid.get(), driveKnob.get(), toneKnob.get(),
                                                                           dynamicsKnob.get(), mixKnob.get(), levelKnob.get(),
                                                                           bandBypassToggle.get() })
        addAndMakeVisible (comp);
    // These three are built in both modes but have no place in the compact layout. Hiding them
    // must follow the loop above, since addAndMakeVisible() would show them again.
    if (compact)
        for (juce::Component* comp : std::initializer_list<juce::Component*> { dynamicsKnob.get(), levelKnob.get(), bandBypassToggle.get() })
            comp->setVisible (false);

    // The panel's own size has not changed, so JUCE would not call this by itself and the new
    // controls would keep empty bounds.
    resized();
    repaint();
}

juce::String SatPanel::headerText() const
{
    const auto names = saturationStyleNames();
    // The style parameter is a float, so it is rounded to an index. An index outside the name list
    // leaves the name blank, while the band number, counted from one, still shows.
    const int style = shownBand >= 0 ? (int) std::lround (saturator->band[shownBand].style.get()) : -1;
    return "BAND " + juce::String (shownBand + 1) + "  -  " + (style >= 0 && style < names.size() ? names[style] : juce::String());
}

// Catches changes that arrive without the band strip's callback. If band index 3 is shown and the
// band count drops to 2, s becomes 1 and the controls are rebuilt for it.
void SatPanel::timerCallback()
{
    const int n = saturator->numActiveBands();
    const int s = juce::jlimit (0, n - 1, saturator->selectedBand);
    if (s != shownBand)
    {
        saturator->selectedBand = s;
        rebuildBandControls();
    }

    const int style = shownBand >= 0 ? (int) std::lround (saturator->band[shownBand].style.get()) : 0;
    if (style != shownStyle)
    {
        shownStyle = style;
        repaint (headerArea);
    }

    if (bumpKnob != nullptr && wowKnob != nullptr)
    {
        // The tape knobs are dimmed, not disabled, unless at least one active band uses the tape
        // style. Bands beyond the active count do not keep them lit.
        bool live = false;
        for (int b = 0; b < n; ++b)
            live = live || (int) std::lround (saturator->band[b].style.get()) == styleTape;
        const float target = live ? 1.0f : 0.4f;
        if (std::abs (bumpKnob->getAlpha() - target) > 0.01f)
        {
            bumpKnob->setAlpha (target);
            wowKnob->setAlpha (target);
        }
    }
}

void SatPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    g.setColour (satBandColour (shownBand));
    g.fillEllipse ((float) headerArea.getX() + 6.0f - 5.0f, (float) (headerArea.getY() + headerArea.getHeight() / 2) - 5.0f, 10.0f, 10.0f);

    g.setColour (context.heritage ? juce::Colours::white : Palette::text);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (headerText(), headerArea.withTrimmedLeft (std::min (18, headerArea.getWidth())), juce::Justification::centredLeft, true);

    g.setColour (context.heritage ? juce::Colours::white.withAlpha ((juce::uint8) 184) : Palette::textDim);
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawText ("TAPE TRANSPORT", tapeCaptionArea, juce::Justification::centredLeft, true);
}

void SatPanel::resized()
{
    if (compact)
        layoutCompact();
    else
        layoutFull();
}

// Cuts strips off a shrinking rectangle, so the order of the takes is the layout. At 940 x 460,
// 314 px of height remain below the band strip, and the middle column is 318 px wide.
void SatPanel::layoutFull()
{
    auto area = juce::Rectangle<int> (16, 10, std::max (0, getWidth() - 32), std::max (0, getHeight() - 20));
    place (bandStrip, takeTop (area, 112));
    takeTop (area, 14);
    transferView.setBounds (takeLeft (area, 300));
    takeLeft (area, 20);
    auto right = takeRight (area, 250);
    takeRight (area, 20);
    auto middle = area;
    const int mw = middle.getWidth();

    headerArea = takeTop (middle, 24);
    place (bandBypassToggle, headerArea.withTrimmedLeft (headerArea.getWidth() - std::min (96, mw)));
    takeTop (middle, 6);
    place (styleGrid, takeTop (middle, 70));
    takeTop (middle, 10);
    const int r = middle.getHeight();
    auto knobColumn = takeLeft (middle, mw * 45 / 100);
    const int kc = knobColumn.getWidth();
    const int driveHeight = std::min (r, kc + 36);
    place (driveKnob, { knobColumn.getX(), knobColumn.getY() + (r - driveHeight) / 2, kc, driveHeight });
    // mw dates from before the drive column was cut off, so mw - kc is the width left for the 2 x
    // 2 knob grid. With mw 318, kc is 143 and each cell is 87 px wide.
    const int cellW = (mw - kc) / 2, cellH = r / 2;
    const int gx = middle.getX(), gy = middle.getY();
    place (toneKnob, { gx, gy, cellW, cellH });
    place (dynamicsKnob, { gx + cellW, gy, cellW, cellH });
    place (mixKnob, { gx, gy + cellH, cellW, cellH });
    place (levelKnob, { gx + cellW, gy + cellH, cellW, cellH });

    const int rw = right.getWidth();
    place (saturationMeter, takeTop (right, 104));
    takeTop (right, 10);
    if (bandsChoice != nullptr)
    {
        bandsChoice->setBounds (takeTop (right, 30));
        takeTop (right, 8);
    }
    if (stereoChoice != nullptr)
    {
        stereoChoice->setBounds (takeTop (right, 26));
        takeTop (right, 8);
    }
    auto switches = takeTop (right, 28);
    place (autoGainToggle, takeLeft (switches, std::min (rw / 3 + 14, rw)).withTrimmedRight (4));
    place (hqToggle, takeLeft (switches, rw / 3 - 4).withTrimmedRight (4));
    place (deltaToggle, switches);
    takeTop (right, 8);
    tapeCaptionArea = takeTop (right, 16);
    place (bumpKnob, takeLeft (right, rw / 2));
    place (wowKnob, right);
}

// The same cutting scheme for the small panel. At 300 x 230 the transfer view takes 110 px of
// width, and the other 182 px are split 60, 60 and 62, the mix knob getting the rounding
// remainder.
void SatPanel::layoutCompact()
{
    auto area = juce::Rectangle<int> (4, 2, std::max (0, getWidth() - 8), std::max (0, getHeight() - 4));
    if (bandsChoice != nullptr)
        bandsChoice->setBounds (takeTop (area, 22).reduced (30, 0));
    place (styleGrid, takeTop (area, 54));
    transferView.setBounds (takeLeft (area, std::min (110, area.getHeight() + 10)).reduced (2));
    const int w3 = area.getWidth() / 3;
    place (driveKnob, takeLeft (area, w3));
    place (toneKnob, takeLeft (area, w3));
    place (mixKnob, area);
}
} // namespace zt::toneui
