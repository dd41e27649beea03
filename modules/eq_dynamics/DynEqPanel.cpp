/*
 * Builds the equaliser's editor: in full size the display sits above a control strip, in compact
 * size above a row of four knobs. The selection lives in the module's selectedBand, which the
 * display, strip and panel share, so whoever changes it must trigger a rebuild or leave the change
 * to the strip's timer. The strip recreates its controls for the selected band's type, and falls
 * back to clickable chips when no band in use is selected. Knobs and toggles attach to parameters
 * by ID, while clicks on the type row and the resolution button go through
 * setParameterWithGesture.
 */
#include "modules/eq_dynamics/DynEqPanel.h"

#include "core/FrequencyText.h"
#include "core/dsp/FilterDesigner.h"
#include "modules/eq_dynamics/DynEQ.h"
#include <cstdlib>

namespace zt
{
namespace
{
using ui::Palette;

// The mask repeats the eight colours, so band 8 looks like band 0, and it keeps even -1 inside the
// array (it becomes 7).
juce::Colour bandColour (int band) { return DynEqDisplay::bandColours[band & 7]; }

// Bell, both shelves, Tilt and Air, as indices into typeNames. This decides whether a band gets a
// Gain knob and also whether it gets the whole dynamics section.
bool hasGain (int type) { return type == 0 || type == 1 || type == 2 || type == 7 || type == 8; }
bool isCut (int type) { return type == FilterType::lowCut || type == FilterType::highCut; }

// Reads the plain value, not the normalised one. An ID that does not exist reads as 0, which
// callers cannot tell from a real 0.
float valueOf (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    const auto* v = state.getRawParameterValue (id);
    return v != nullptr ? v->load() : 0.0f;
}

// The band's type, clamped to the nine types.
int typeOf (juce::AudioProcessorValueTreeState& state, const DynEQ& eq, int band)
{
    // Rounding comes before the clamp because the value is stored as a float: 2.9999 must give
    // type 2 with its neighbour 3 as the nearest integer, not a truncated one. The clamp lets the
    // result index the nine-entry tables directly.
    return std::clamp ((int) std::lround (valueOf (state, bandParamId (eq, band, "type"))), 0, 8);
}
} // namespace

std::unique_ptr<juce::Component> DynEQ::createPanel (ModuleUIContext& context)
{
    return std::make_unique<DynEqPanel> (*this, context);
}

PanelSize DynEQ::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 1000, 480 };
}

//==================================================================================================
const char* const DynEqTypeRow::typeNames[9] = { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut",
                                                 "Notch", "Band Pass", "Tilt", "Air" };

DynEqTypeRow::DynEqTypeRow (DynEQ& module, const ModuleUIContext& c, int b) : eq (module), context (c), band (b) {}

int DynEqTypeRow::cellAt (juce::Point<float> p) const
{
    const float w = (float) getWidth() / 9.0f;
    const float cellWidth = std::max (w - 4.0f, 0.0f), cellHeight = std::max ((float) getHeight() - 2.0f, 0.0f);
    for (int i = 0; i < 9; ++i)
    {
        const float x = (float) i * w + 2.0f;
        if (p.x >= x && p.y >= 1.0f && p.x < x + cellWidth && p.y < 1.0f + cellHeight)
            return i;
    }
    return -1;
}

void DynEqTypeRow::paint (juce::Graphics& g)
{
    // One row per type in the order of typeNames, handed to designFilter below. The values are
    // fixed, so an icon shows the shape of its type and does not follow the band's own settings.
    static constexpr float icon[9][3] = { { 1300, 10, 0.9f }, { 600, 10, 0.9f }, { 3000, 10, 0.9f }, { 400, 0, 0.9f },
                                          { 3500, 0, 0.9f },  { 1300, 0, 3 },    { 1300, 0, 1.5f },   { 1300, 14, 0.4f },
                                          { 6000, 10, 0.9f } };
    const int current = typeOf (*context.state, eq, band);
    const auto colour = bandColour (band);
    const float w = (float) getWidth() / 9.0f;
    const float cellWidth = std::max (w - 4.0f, 0.0f), cellHeight = std::max ((float) getHeight() - 2.0f, 0.0f);

    for (int i = 0; i < 9; ++i)
    {
        const float x = (float) i * w + 2.0f;
        g.setColour (i == current ? colour.withAlpha (56.0f / 255.0f) : i == hoverType ? Palette::raised : Palette::surface);
        g.fillRoundedRectangle (x, 1.0f, cellWidth, cellHeight, 5.0f);
        g.setColour (i == current ? colour : Palette::outline);
        g.drawRoundedRectangle (x + 0.5f, 1.5f, cellWidth - 1.0f, cellHeight - 1.0f, 5.0f, 1.0f);

        const auto design = designFilter (i, icon[i][0], icon[i][1], icon[i][2], 3, 44100.0);
        const float x0 = x + 5.0f, pw = std::max (cellWidth - 10.0f, 0.0f), ph = std::max (cellHeight - 12.0f, 0.0f);
        juce::Path path;
        for (int j = 0; j <= 24; ++j)
        {
            // 25 points spaced evenly in log frequency from 60 Hz to 18 kHz; the middle one, j =
            // 12, lies at 60 * sqrt(300), about 1039 Hz.
            const double f = 60.0 * std::pow (300.0, j / 24.0);
            const float db = (float) std::clamp (design.magnitudeDb (std::min (f, 0.4999 * 44100.0), 44100.0), -18.0, 12.0);
            // The icon height ph stands for 24 dB with 0 dB in its middle. In a row 30 high ph is
            // 16, so 0 dB is at y = 15, +12 dB at 7 and the -18 dB limit at 27, still inside the
            // cell, which ends at 29.
            const juce::Point<float> p (x0 + (float) j * pw / 24.0f, 7.0f + ph / 2.0f - db / 24.0f * ph);
            if (j == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        g.setColour (i == current ? Palette::text : Palette::textDim);
        g.strokePath (path, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void DynEqTypeRow::mouseMove (const juce::MouseEvent& e)
{
    // Mouse moves arrive far more often than the cell changes, and a repaint designs nine filters,
    // so moves within one cell are ignored.
    if (const int cell = cellAt (e.position); cell != hoverType)
    {
        hoverType = cell;
        repaint();
    }
}

void DynEqTypeRow::mouseExit (const juce::MouseEvent&)
{
    hoverType = -1;
    repaint();
}

void DynEqTypeRow::mouseDown (const juce::MouseEvent& e)
{
    const int cell = cellAt (e.position);
    if (cell < 0)
        return;
    auto& state = *context.state;
    // The type is written first, then the value that goes with it: Air starts at 10 kHz, one of
    // the display's airFrequencies, and a cut starts at Q 0.71, about 1/sqrt(2), where a
    // second-order filter has no resonant peak. A click on the type already chosen also resets
    // that value.
    setParameterWithGesture (state, bandParamId (eq, band, "type"), (float) cell);
    if (cell == FilterType::air)
        setParameterWithGesture (state, bandParamId (eq, band, "freq"), 10000.0f);
    else if (isCut (cell))
        setParameterWithGesture (state, bandParamId (eq, band, "q"), 0.71f);
    // This has to precede the callback: the strip's handler is rebuild(), which resets typeRow and
    // so deletes this object.
    repaint();
    if (onChange)
        onChange();  // may destroy this row: nothing of it is used after
}

//==================================================================================================
DynEqChoicePill::DynEqChoicePill (juce::AudioProcessorValueTreeState& state, const juce::String& paramId,
                                  const juce::String& l, juce::Colour c)
    : label (l), colour (c), parameter (dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (paramId)))
{
    // The cast gives null for an unknown ID and for a parameter that is not a choice. The pill
    // then has no attachment, draws no value and ignores clicks.
    if (parameter == nullptr)
        return;
    // The attachment passes the plain value, which for a choice parameter is the index of the
    // choice, and calls back on the message thread, so the repaint is allowed here.
    attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float v)
    {
        index = (int) std::lround (v);
        repaint();
    });
    // Creating the attachment does not run the callback. Without this call the pill would show its
    // initial index until the parameter next changed.
    attachment->sendInitialUpdate();
}

void DynEqChoicePill::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> body (1.0f, 1.0f, std::max (W - 2.0f, 0.0f), std::max (H - 2.0f, 0.0f));
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (body, 7.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (body, 7.0f, 1.0f);

    g.setFont (juce::Font (11.5f, juce::Font::bold));
    if (label.isNotEmpty())
    {
        g.setColour (Palette::textDim);
        g.drawText (label, juce::Rectangle<float> (11.0f, 1.0f, std::max (W - 22.0f, 0.0f), body.getHeight()),
                    juce::Justification::centredLeft, true);
    }
    // The index is checked against the list before it is used, so an unattached pill or an index
    // outside the choices draws an empty text.
    const auto value = parameter != nullptr && juce::isPositiveAndBelow (index, parameter->choices.size()) ? parameter->choices[index] : juce::String();
    g.setColour (colour);
    // The text ends at W - 23, clear of the chevron, whose left corner is at W - 15.5.
    g.drawText (value, juce::Rectangle<float> (11.0f, 1.0f, std::max (W - 34.0f, 0.0f), body.getHeight()),
                label.isNotEmpty() ? juce::Justification::centredRight : juce::Justification::centred, true);

    const float c = W - 12.0f, m = H / 2.0f;
    juce::Path chevron;
    chevron.addTriangle (c - 3.5f, m - 1.5f, c + 3.5f, m - 1.5f, c, m + 2.5f);
    g.setColour (Palette::textDim);
    g.fillPath (chevron);
}

void DynEqChoicePill::mouseDown (const juce::MouseEvent&)
{
    if (parameter == nullptr)
        return;
    // Item IDs are the choice index plus one, because the menu reports 0 when it is dismissed. The
    // third choice has ID 3 and sets index 2.
    juce::PopupMenu menu;
    for (int i = 0; i < parameter->choices.size(); ++i)
        menu.addItem (i + 1, parameter->choices[i], true, i == index);
    // The menu is asynchronous, and a rebuild of the strip can delete this pill while it is open.
    // The safe pointer turns null then, and the result is dropped.
    juce::Component::SafePointer<DynEqChoicePill> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result)
    {
        if (safe != nullptr && result > 0 && safe->attachment != nullptr)
            safe->attachment->setValueAsCompleteGesture ((float) (result - 1));
    });
}

//==================================================================================================
DynEqStrip::DynEqStrip (DynEQ& module, const ModuleUIContext& c) : eq (module), context (c)
{
    auto& state = *context.state;
    autoGainToggle = std::make_unique<ui::Toggle> (state, eq.paramId ("autogain"), "Auto Gain", context.accent);
    deltaToggle = std::make_unique<ui::Toggle> (state, eq.paramId ("delta"), "Delta", juce::Colour (0xff8c7bffu));
    linearToggle = std::make_unique<ui::Toggle> (state, eq.paramId ("linear"), "Linear Phase", juce::Colour (0xff3fd0ffu));
    for (auto* t : { autoGainToggle.get(), deltaToggle.get(), linearToggle.get() })
        addAndMakeVisible (*t);

    addAndMakeVisible (resolutionButton);
    ui::setAccent (resolutionButton, juce::Colour (0xff3fd0ffu));
    resolutionButton.setTooltip ("Linear-phase resolution: longer filters keep narrow low bands exact, at the cost of latency");
    resolutionButton.onClick = [this]
    {
        const int resolution = (int) std::lround (valueOf (*context.state, eq.paramId ("linres")));
        // Steps through the four resolutions and wraps, 3 going back to 0. The sync after it
        // updates the button's text at once instead of at the next timer tick.
        setParameterWithGesture (*context.state, eq.paramId ("linres"), (float) ((resolution + 1) % 4));
        syncViewControls();
    };

    for (auto* b : { &inButton, &outButton, &rangeButton })
    {
        addAndMakeVisible (*b);
        ui::setAccent (*b, context.accent);
    }
    // The button flips its own state before onClick runs, so the handlers below can copy
    // getToggleState() straight into the module. The initial states are set without notification
    // to keep those handlers from running.
    inButton.setClickingTogglesState (true);
    outButton.setClickingTogglesState (true);
    inButton.setToggleState (eq.showInputSpectrum, juce::dontSendNotification);
    outButton.setToggleState (eq.showOutputSpectrum, juce::dontSendNotification);
    inButton.onClick = [this] { eq.showInputSpectrum = inButton.getToggleState(); };
    outButton.onClick = [this] { eq.showOutputSpectrum = outButton.getToggleState(); };
    inButton.setTooltip ("Input spectrum");
    outButton.setTooltip ("Output spectrum");
    rangeButton.setTooltip ("Display range");
    rangeButton.onClick = [this]
    {
        eq.displayRange = (eq.displayRange + 1) % 4;
        syncViewControls();
    };

    // The button does not toggle itself, since its lit state depends on both soloBand and the
    // selection; syncViewControls() derives it from them.
    listenButton.setClickingTogglesState (false);
    listenButton.onClick = [this]
    {
        if (eq.selectedBand >= 0)
        {
            const int band = eq.selectedBand;
            // Only one band can be soloed, with -1 for none. With band 3 soloed, a click while 3
            // is selected stores -1, and a click while 5 is selected moves the solo to 5.
            eq.soloBand.store (eq.soloBand.load() == band ? -1 : band);
            syncViewControls();
        }
    };
    removeButton.onClick = [this]
    {
        if (onRemoveBand && eq.selectedBand >= 0)
            onRemoveBand (eq.selectedBand);
    };
    // Added hidden: rebuild() decides whether these two are visible. They outlive rebuilds and so
    // are not in bandControls.
    addChildComponent (listenButton);
    addChildComponent (removeButton);

    rebuild();
    startTimer (66);
}

DynEqStrip::~DynEqStrip() { stopTimer(); }

float DynEqStrip::bandValue (int band, const char* key) const { return valueOf (*context.state, bandParamId (eq, band, key)); }

// Replaces all controls of the selected band. bandControls holds raw pointers to components owned
// by the members below it, so they are detached and the list is emptied before the owners are
// reset. Anything added here must be put through add(), or the next rebuild will not detach it and
// the timer's drag test will not see it.
void DynEqStrip::rebuild()
{
    for (auto* c : bandControls)
        removeChildComponent (c);
    bandControls.clear();
    typeRow.reset();
    mainKnobs.clear();
    dynKnobs.clear();
    dynToggles.clear();
    slopePill.reset();
    placeBar.reset();
    onToggle.reset();

    shownBand = eq.selectedBand;
    const bool inRange = shownBand >= 0 && shownBand < eq.bandCount;
    shownType = inRange ? typeOf (*context.state, eq, shownBand) : -1;
    listenButton.setVisible (shownBand >= 0);
    removeButton.setVisible (shownBand >= 0);

    // For a band that is not in use nothing is created and typeRow stays null, which resized() and
    // paint() take as the sign to show the chip list.
    if (inRange && bandValue (shownBand, "use") > 0.5f)
    {
        auto& state = *context.state;
        const int b = shownBand, t = shownType;
        const auto colour = bandColour (b);
        const auto id = [&] (const char* key) { return bandParamId (eq, b, key); };
        const auto add = [this] (juce::Component& c)
        {
            addAndMakeVisible (c);
            bandControls.push_back (&c);
        };
        const auto knob = [&] (std::vector<std::unique_ptr<ui::Knob>>& into, const char* name, const char* key)
        {
            into.push_back (std::make_unique<ui::Knob> (state, id (key), name, false, colour, true));
            add (*into.back());
        };

        typeRow = std::make_unique<DynEqTypeRow> (eq, context, b);
        typeRow->onChange = [this] { rebuild(); };
        add (*typeRow);
        onToggle = std::make_unique<ui::Toggle> (state, id ("on"), "Band " + juce::String (b + 1), colour);
        add (*onToggle);
        if (isCut (t))
        {
            slopePill = std::make_unique<DynEqChoicePill> (state, id ("slope"), "Slope", colour);
            add (*slopePill);
        }
        placeBar = std::make_unique<ui::ChoiceBar> (state, id ("place"), colour);
        add (*placeBar);

        knob (mainKnobs, "Freq", "freq");
        if (hasGain (t))
            knob (mainKnobs, "Gain", "gain");
        // Air has no Q knob, and neither has a cut whose slope index is 0. The timer watches for
        // just that boundary: a slope going from 0 to 1 brings the knob in, while 1 to 2 needs no
        // rebuild.
        if (t != FilterType::air && (! isCut (t) || std::lround (bandValue (b, "slope")) != 0))
            knob (mainKnobs, "Q", "q");
        // The order of creation matters: the timer dims dynKnobs[1] as the threshold, and
        // resized() places dynToggles[0] above dynToggles[1].
        if (hasGain (t))
        {
            knob (dynKnobs, "Range", "dyn");
            knob (dynKnobs, "Threshold", "thr");
            knob (dynKnobs, "Attack", "att");
            knob (dynKnobs, "Release", "rel");
            dynToggles.push_back (std::make_unique<ui::Toggle> (state, id ("auto"), "Auto", colour));
            add (*dynToggles.back());
            dynToggles.push_back (std::make_unique<ui::Toggle> (state, id ("sc"), "Ext SC", colour));
            add (*dynToggles.back());
        }
    }

    // The strip's own size has not changed, so no resize would arrive by itself; the new controls
    // have no bounds until resized() is called here.
    syncViewControls();
    resized();
    repaint();
}

// Copies module and parameter state into the buttons, never the other way. It runs on every tick,
// so changes made outside the strip, by the host for example, show up without a listener.
void DynEqStrip::syncViewControls()
{
    const int selected = eq.selectedBand;
    listenButton.setToggleState (selected >= 0 && eq.soloBand.load() == selected, juce::dontSendNotification);
    ui::setAccent (listenButton, selected >= 0 ? bandColour (selected) : context.accent);

    static constexpr int ranges[] = { 6, 12, 18, 30 };
    // The two bytes are the UTF-8 plus-minus sign. The clamp guards the table, so displayRange 1
    // gives 12 dB and a stray 7 gives 30 dB.
    rangeButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String (ranges[std::clamp (eq.displayRange, 0, 3)]));

    static const char* const resolutions[] = { "LOW", "MED", "HIGH", "MAX" };
    const int resolution = std::clamp ((int) std::lround (valueOf (*context.state, eq.paramId ("linres"))), 0, 3);
    if (resolutionButton.getButtonText() != resolutions[resolution])
        resolutionButton.setButtonText (resolutions[resolution]);
    // Dimmed while linear phase is off, but still clickable, so the resolution can be chosen
    // beforehand.
    resolutionButton.setAlpha (valueOf (*context.state, eq.paramId ("linear")) > 0.5f ? 1.0f : 0.45f);

    inButton.setToggleState (eq.showInputSpectrum, juce::dontSendNotification);
    outButton.setToggleState (eq.showOutputSpectrum, juce::dontSendNotification);
}

// Polls the selection and the band's parameters and rebuilds only when the set of controls would
// differ. Parameter values themselves reach the knobs through their attachments, not through here.
void DynEqStrip::timerCallback()
{
    const int selected = eq.selectedBand;
    const bool valid = selected >= 0 && selected < eq.bandCount && bandValue (selected, "use") > 0.5f;
    const int band = valid ? selected : -1;
    const int type = valid ? typeOf (*context.state, eq, selected) : -1;
    const int slope = valid ? (int) std::lround (bandValue (selected, "slope")) : -1;

    const bool same = band == shownBand && type == shownType && (! valid || ! isCut (type) || (slope == 0) == (shownSlope == 0));
    // A control being dragged is not pulled from under the mouse: the rebuild waits for mouse-up.
    const bool dragging = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
                          && std::any_of (bandControls.begin(), bandControls.end(), [] (juce::Component* c) { return c->isMouseButtonDown (true); });
    // A selection that names no band in use is cleared, also when the band area need not change
    // (the chip list already shows).
    if (! valid && eq.selectedBand >= 0 && ! dragging)
        eq.selectedBand = -1;
    // The selection must have been cleared by now. rebuild() copies selectedBand into shownBand;
    // if it still held an unused band 5, it would never equal the -1 computed above and each tick
    // would rebuild again.
    if (! same && ! dragging)
        rebuild();
    shownSlope = slope;

    if (valid && dynKnobs.size() >= 2)
    {
        // With a dynamic range within 0.05 of zero the dynamics knobs are dimmed, and the
        // threshold is dimmed further while Auto is on. They stay operable, since Range has to be
        // turned up from this state.
        const float alpha = std::abs (bandValue (selected, "dyn")) > 0.05f ? 1.0f : 0.45f;
        for (auto& k : dynKnobs)
            k->setAlpha (alpha);
        dynKnobs[1]->setAlpha (bandValue (selected, "auto") > 0.5f ? 0.3f : alpha);
    }
    syncViewControls();
    repaint (getWidth() - 170, 0, 170, 40);
}

void DynEqStrip::resized()
{
    // At 1000 x 128 the inner area is 980 x 116. The column takes the right 170, where four rows
    // of 25 with gaps of 4 use 112 of the height, and the band area gets 796 after a 14 pixel
    // gutter with the divider in its middle, at x = 813.
    const int W = getWidth(), H = getHeight();
    juce::Rectangle<int> area (10, 6, std::max (W - 20, 0), std::max (H - 12, 0));
    auto column = area.removeFromRight (170);
    const int cw = column.getWidth();

    const auto row = [&column] (int height, int gap)
    {
        auto r = column.removeFromTop (height);
        column.removeFromTop (gap);
        return r;
    };
    autoGainToggle->setBounds (row (25, 4));
    deltaToggle->setBounds (row (25, 4));
    auto third = row (25, 4);
    resolutionButton.setBounds (third.removeFromRight (48));
    third.removeFromRight (4);
    linearToggle->setBounds (third);
    auto fourth = row (25, 0);
    const int t = cw / 3;
    inButton.setBounds (fourth.getX(), fourth.getY(), std::max (t - 3, 0), fourth.getHeight());
    outButton.setBounds (fourth.getX() + t, fourth.getY(), std::max (t - 3, 0), fourth.getHeight());
    // The last button takes what the integer division leaves: with 170 pixels t is 56, so the
    // first two are 53 wide and this one is 58.
    rangeButton.setBounds (fourth.getX() + 2 * t, fourth.getY(), std::max (fourth.getWidth() - 2 * t, 0), fourth.getHeight());

    auto leftPart = area;  // what the column left
    const int lw = std::max (leftPart.getWidth() - 14, 0);
    leftPart.setWidth (lw);
    dividerX = 10 + lw + 7;

    if (shownBand < 0 || typeRow == nullptr)
        return;

    // Each call cuts its piece off what remains, so the order sets the priority on a narrow strip.
    // The place bar comes last and takes up to 220 of the rest: at a strip width of 1000 a bell
    // band leaves it 206.
    auto top = leftPart.removeFromTop (30);
    const int th = top.getHeight();
    const auto inset = [] (juce::Rectangle<int> r) { return r.reduced (0, 2); };
    onToggle->setBounds (inset (top.removeFromLeft (96)));
    top.removeFromLeft (8);
    typeRow->setBounds (top.removeFromLeft (std::min (320, top.getWidth() / 2)));
    top.removeFromLeft (8);
    removeButton.setBounds (inset (top.removeFromRight (74)));
    top.removeFromRight (6);
    listenButton.setBounds (inset (top.removeFromRight (70)));
    top.removeFromRight (8);
    if (slopePill != nullptr)
    {
        slopePill->setBounds (inset (top.removeFromLeft (150)));
        top.removeFromLeft (8);
    }
    placeBar->setBounds (inset (top.removeFromRight (220)));

    // Uses the height the top row really got, which is less than 30 on a very low strip. At a
    // height of 128 the knobs start at y = 40 and are 82 high.
    const int ky = 6 + th + 4, kh = std::max (area.getHeight() - th - 4, 0);
    int x = 10;
    for (auto& k : mainKnobs)
        k->setBounds (x, ky, 66, kh), x += 66;
    // The separator sits in the middle of a 20 pixel gap. With three main knobs x is 208, the line
    // is at 218 and the dynamics knobs start at 228.
    dynSeparatorX = x + 10;
    x += 20;
    for (auto& k : dynKnobs)
        k->setBounds (x, ky, 66, kh), x += 66;
    if (! dynToggles.empty())
    {
        const int right = 10 + lw;
        // The width is capped at the right edge of the band area and never negative, so on a
        // narrow strip the toggles shrink instead of crossing the divider.
        auto toggles = juce::Rectangle<int> (x, ky, std::max (std::min (92, right - x), 0), kh).reduced (6, 10);
        dynToggles[0]->setBounds (toggles.removeFromTop (24));
        toggles.removeFromTop (6);
        dynToggles[1]->setBounds (toggles.removeFromTop (24));
    }
}

void DynEqStrip::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    g.setColour (juce::Colour (0xff15171bu));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, W - 1.0f, H - 1.0f, 8.0f, 1.0f);
    if (H > 20.0f)
        g.fillRect ((float) dividerX, 10.0f, 1.0f, H - 20.0f);

    if (shownBand >= 0 && typeRow != nullptr)
    {
        if (! dynKnobs.empty())
            g.drawVerticalLine (dynSeparatorX, 44.0f, H - 10.0f);
        return;
    }

    const float C = std::max (W - 220.0f, 0.0f), B = std::max (H - 24.0f, 0.0f);
    // Painting also records the chip rectangles that mouseDown() tests, so clicks match what was
    // last drawn.
    chips.clear();
    float x = 20.0f, y = 46.0f;
    const juce::Font chipFont (11.5f);
    for (int i = 0; i < eq.bandCount; ++i)
    {
        if (! (bandValue (i, "use") > 0.5f))
            continue;
        const int type = typeOf (*context.state, eq, i);
        const auto text = juce::String (i + 1) + "  " + DynEqTypeRow::typeNames[type] + "  " + formatFrequency (bandValue (i, "freq"));
        const float w = chipFont.getStringWidthFloat (text) + 26.0f;
        if (x + w > 20.0f + C)
            x = 20.0f, y += 30.0f;
        // Stops when the next row would not fit, and the remaining bands get no chip. At a height
        // of 128 the limit is 116: the rows at y = 46 and 76 fit, one at 106 would end at 132.
        if (y + 26.0f > 12.0f + B)
            break;
        chips.push_back ({ i, x, y, w, 26.0f });

        const bool active = bandValue (i, "on") > 0.5f;
        const auto colour = bandColour (i);
        g.setColour (Palette::surface);
        g.fillRoundedRectangle (x, y, w, 26.0f, 13.0f);
        g.setColour (colour.withAlpha (active ? 0.7f : 0.25f));
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), 25.0f, 13.0f, 1.0f);
        g.setColour (active ? colour : Palette::textDim);
        g.fillEllipse (x + 8.0f, y + 9.0f, 8.0f, 8.0f);
        g.setColour (Palette::text.withAlpha (active ? 0.9f : 0.45f));
        g.setFont (chipFont);
        g.drawText (text, juce::Rectangle<float> (x + 21.0f, y, w - 21.0f, 26.0f), juce::Justification::centredLeft, true);
        x += w + 8.0f;
    }

    // The heading comes after the loop because its wording depends on whether a chip was placed.
    const float t = std::min (B, 22.0f);
    g.setColour (Palette::text.withAlpha (217.0f / 255.0f));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (chips.empty() ? "No bands yet" : "Bands", juce::Rectangle<float> (20.0f, 12.0f, C, t), juce::Justification::centredLeft, false);
    if (chips.empty())
    {
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (12.0f));
        g.drawText ("Double-click the display to add a band. Drag to move, scroll for Q, right-click for type, slope and placement.",
                    juce::Rectangle<float> (20.0f, 12.0f + t + 12.0f, C, std::min (std::max (B - t - 12.0f, 0.0f), 20.0f)),
                    juce::Justification::centredLeft, false);
    }
}

void DynEqStrip::mouseDown (const juce::MouseEvent& e)
{
    // While a band is shown, chips still holds the rectangles from the last time the list was
    // painted, so they must not react.
    if (shownBand >= 0)
        return;
    for (const auto& chip : chips)
        if (e.position.x >= chip.x && e.position.y >= chip.y && e.position.x < chip.x + chip.width && e.position.y < chip.y + chip.height)
        {
            if (onBandClicked)
                onBandClicked (chip.band);
            return;
        }
}

//==================================================================================================
DynEqPanel::DynEqPanel (DynEQ& module, const ModuleUIContext& c)
    : eq (module), context (c), compact (c.compact), display (module, c)
{
    addAndMakeVisible (display);
    if (compact)
    {
        // The compact panel has no chip list to pick from, so it starts on the first band in use.
        // An existing selection is kept.
        if (eq.selectedBand < 0)
            for (int b = 0; b < eq.bandCount; ++b)
                if (eq.bandParams[(size_t) b].use.get() > 0.5f)
                {
                    eq.selectedBand = b;
                    break;
                }
        // Without a strip there is no polling timer either, so the compact knobs follow the
        // selection only through this callback. strip stays null in this mode, as the return below
        // skips its creation.
        display.onSelectionChanged = [this] { rebuildCompactKnobs(); };
        rebuildCompactKnobs();
        return;
    }

    strip = std::make_unique<DynEqStrip> (eq, context);
    strip->onRemoveBand = [this] (int band)
    {
        display.removeBand (band);
        // Rebuilding right away removes the deleted band's controls without waiting up to 66 ms
        // for the timer.
        strip->rebuild();
    };
    display.onSelectionChanged = [this] { strip->rebuild(); };
    strip->onBandClicked = [this] (int band)
    {
        // The selection is written directly, so the display's callback has to be called by hand to
        // rebuild the strip. A click on the band already selected skips that and only repaints.
        if (band != eq.selectedBand)
        {
            eq.selectedBand = band;
            if (display.onSelectionChanged)
                display.onSelectionChanged();
        }
        display.repaint();
    };
    // Lets an environment variable preselect a band in the full panel. Text that is not a number
    // gives 0. The strip is already built, so its timer picks the change up, and clears an index
    // that names no band in use.
    if (const char* select = std::getenv ("ZT_EQ_SELECT"))
        eq.selectedBand = std::atoi (select);
    addAndMakeVisible (*strip);
}

DynEqPanel::~DynEqPanel()
{
    // The callback reaches into strip or compactKnobs, which are being destroyed along with the
    // display, so it is dropped before any member goes.
    display.onSelectionChanged = nullptr;
}

// Detaches the old knobs before deleting them, then makes four for a selected band in use.
// Otherwise the list stays empty, which makes paint() show its hint. Unlike the strip, it gives
// each band type the same four.
void DynEqPanel::rebuildCompactKnobs()
{
    for (auto& k : compactKnobs)
        removeChildComponent (k.get());
    compactKnobs.clear();
    const int b = eq.selectedBand;
    if (b >= 0 && b < eq.bandCount && eq.bandParams[(size_t) b].use.get() > 0.5f)
    {
        static const char* const keys[4][2] = { { "Freq", "freq" }, { "Gain", "gain" }, { "Q", "q" }, { "Range", "dyn" } };
        for (const auto& [name, key] : keys)
        {
            compactKnobs.push_back (std::make_unique<ui::Knob> (*context.state, bandParamId (eq, b, key), name, false, bandColour (b), true));
            addAndMakeVisible (*compactKnobs.back());
        }
    }
    resized();
    repaint();
}

void DynEqPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    if (compact)
    {
        // At 300 x 230 the knob row is 78 high and starts at y = 152, the display gets 296 x 148,
        // and four knobs are 75 wide each. The check for an empty list also prevents a division by
        // zero.
        const int k = std::min (H, 78);
        display.setBounds (2, 2, std::max (W - 4, 0), std::max (H - k - 4, 0));
        if (! compactKnobs.empty())
        {
            const int w = W / (int) compactKnobs.size();
            for (size_t i = 0; i < compactKnobs.size(); ++i)
                compactKnobs[i]->setBounds ((int) i * w, H - k, w, k);
        }
        return;
    }
    const int s = std::min (H, 128);
    strip->setBounds (0, H - s, W, s);
    // The 8 pixel gap shrinks with the space left, so the display's height cannot go negative. At
    // 1000 x 480 the strip starts at 352 and the display is 344 high.
    display.setBounds (0, 0, W, H - s - std::min (H - s, 8));
}

void DynEqPanel::paint (juce::Graphics& g)
{
    // The hint fills the area where the compact knobs would be, so it is drawn only while there
    // are none.
    if (! compact || ! compactKnobs.empty())
        return;
    const int W = getWidth(), H = getHeight(), k = std::min (H, 78);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (11.0f));
    g.drawText ("Double-click the curve to add a band", 0, H - k, W, k, juce::Justification::centred, true);
}
} // namespace zt
