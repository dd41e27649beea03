/*
 * Builds the delay's editor and keeps it in step with the parameters. The constructor creates the
 * controls for one of two layouts, fixed for the panel's life; a watcher then reacts to the
 * parameters that alter visibility, names or dimming by running update, resized and repaint in
 * that order. Controls belonging to the other layout stay null, so code that touches them must
 * first check compact. The layout methods also store the label areas that paint uses for its
 * texts.
 */
#include "modules/space/DelayPanel.h"

#include "ui/Palette.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> Delay::createPanel (ModuleUIContext& context)
{
    return std::make_unique<ui::StrivenPanel> (*this, context);
}

PanelSize Delay::getPanelSize (bool compact) const
{
    // The fixed sizes are what the pixel numbers in the layouts and in paint are tuned to, so
    // change them together.
    return compact ? PanelSize { 300, 230 } : PanelSize { 956, 488 };
}
} // namespace zt

namespace zt::ui
{
namespace
{
bool switchOn (const FloatParam& p) noexcept
{
    return p.isBound() && p.get() > 0.5f;
}

// Rounds to the nearest choice, since the parameter stores a float. Unbound counts as choice 0.
int choiceIndex (const FloatParam& p) noexcept
{
    return p.isBound() ? (int) std::lround (p.get()) : 0;
}

// A new control, shown in the parent.
template <typename Control, typename... Args>
std::unique_ptr<Control> shown (juce::Component& parent, Args&&... args)
{
    // The caller owns the control through the returned pointer; the parent merely shows it, so the
    // pointer must be kept.
    auto control = std::make_unique<Control> (std::forward<Args> (args)...);
    parent.addAndMakeVisible (*control);
    return control;
}

// Dimmed controls are disabled as well, so a setting without effect cannot be edited, yet its
// place in the layout stays filled.
void setLit (juce::Component& c, bool lit)
{
    c.setAlpha (lit ? 1.0f : 0.35f);
    c.setEnabled (lit);
}
} // namespace

StrivenPanel::StrivenPanel (Delay& d, const ModuleUIContext& context)
    : delay (d), compact (context.compact)
{
    // The context must carry a state; it is dereferenced without a check.
    auto& state = *context.state;
    const auto accent = context.accent;
    // Holds the addresses of the local accent and of this panel, so it is for use within the
    // constructor.
    const spaceui::KnobFactory knobs { &state, &delay, &accent, this, compact };
    const auto id = [this] (const char* shortId) { return delay.paramId (shortId); };

    display = shown<StrivenDisplay> (*this, delay, context, compact);

    // These four knobs and the two controls after them exist in both layouts.
    timeLKnob = knobs.makeMain ("timel", "Time L");
    timeRKnob = knobs.makeMain ("timer", "Time R");
    feedbackKnob = knobs.makeMain ("feedback", "Feedback");
    mixKnob = knobs.makeMain ("mix", "Mix");

    divLCombo = shown<spaceui::ParamCombo> (*this, state, id ("divl"));
    freezeToggle = shown<Toggle> (*this, state, id ("freeze"), "Freeze", accent);

    if (compact)
    {
        modeCombo = shown<spaceui::ParamCombo> (*this, state, id ("mode"));
        highCutKnob = knobs.make ("highcut", "High Cut");
        // Built but hidden: compact has no place for the right time, and update leaves this knob
        // alone there.
        timeRKnob->setVisible (false);
    }
    else
    {
        modeBar = shown<ChoiceBar> (*this, state, id ("mode"), accent);
        divRCombo = shown<spaceui::ParamCombo> (*this, state, id ("divr"));
        syncToggle = shown<Toggle> (*this, state, id ("sync"), "Sync", accent);
        linkToggle = shown<Toggle> (*this, state, id ("link"), "Link", accent);
        pingPongToggle = shown<Toggle> (*this, state, id ("pingpong"), "Ping-Pong", accent);

        // Ties each knob member to its parameter id and label. A knob added here also needs a
        // place in layoutFull, or it has no bounds. Age, Wow and Wow Rate are just starting
        // labels; update replaces them to suit the mode.
        const struct { std::unique_ptr<Knob> StrivenPanel::*knob; const char* id; const char* label; } colourKnobs[] = {
            { &StrivenPanel::lowCutKnob, "lowcut", "Low Cut" },       { &StrivenPanel::highCutKnob, "highcut", "High Cut" },
            { &StrivenPanel::driveKnob, "drive", "Drive" },           { &StrivenPanel::characterKnob, "character", "Age" },
            { &StrivenPanel::widthKnob, "width", "Width" },           { &StrivenPanel::duckKnob, "duck", "Ducking" },
            { &StrivenPanel::modDepthKnob, "moddepth", "Wow" },       { &StrivenPanel::modRateKnob, "modrate", "Wow Rate" },
            { &StrivenPanel::flutterKnob, "flutter", "Flutter" },     { &StrivenPanel::duckReleaseKnob, "duckrel", "Duck Release" },
            { &StrivenPanel::feelKnob, "feel", "Feel" },              { &StrivenPanel::lofiKnob, "lofi", "Lo-Fi" },
        };
        for (const auto& k : colourKnobs)
            this->*k.knob = knobs.make (k.id, k.label);

        patternCombo = shown<spaceui::ParamCombo> (*this, state, id ("pattern"));
        styleCombo = shown<spaceui::ParamCombo> (*this, state, id ("style"));
        styleAmountKnob = knobs.make ("styleamt", "Style Amount");
        mainEchoKnob = knobs.make ("tapmain", "Main Echo");

        // Added without being shown, because update decides whether the editor or the display is
        // visible.
        tapEditor = std::make_unique<TapEditor> (delay, context);
        addChildComponent (*tapEditor);
        duckKeyBar = shown<ChoiceBar> (*this, state, id ("ducksrc"), "Duck Key", accent);
    }

    // Lists the parameters whose change alters what update or paint shows; one newly read there
    // must be added here too, or the panel goes stale. update comes before resized because the
    // knob rows share their width among visible knobs.
    watcher = std::make_unique<spaceui::ParamWatcher> (
        state, juce::StringArray { id ("mode"), id ("sync"), id ("link"), id ("pattern"), id ("style") },
        [this]
        {
            update();
            resized();
            repaint();
        });
    // Brings the fresh controls in line with the current values, before the first change is
    // reported.
    update();
}

StrivenPanel::~StrivenPanel() = default;

//==============================================================================
void StrivenPanel::update()
{
    // The left time knob and note combo share one spot, so exactly one is visible: the combo while
    // synced, the knob otherwise.
    const bool sync = switchOn (delay.sync), link = switchOn (delay.link);
    timeLKnob->setVisible (! sync);
    divLCombo->setVisible (sync);
    // The controls below, apart from the right time knob, are null in compact.
    if (compact)
        return;

    timeRKnob->setVisible (! sync);
    divRCombo->setVisible (sync);
    // While linked, the right time follows the left, so its controls are dimmed but stay visible.
    setLit (*timeRKnob, ! link);
    setLit (*divRCombo, ! link);

    const int mode = choiceIndex (delay.mode);
    // Indexed by mode. Mode 0 has no use for the knob, which is why it is also dimmed there.
    static const char* const characterNames[] = { "Character", "Age", "Grit", "Diffusion" };
    characterKnob->name = characterNames[std::clamp (mode, 0, 3)];
    setLit (*characterKnob, mode != 0);
    // Mode 1 uses wow and flutter wording; in other modes the same two knobs read as plain
    // modulation and flutter is dimmed.
    const bool tape = mode == 1;
    modDepthKnob->name = tape ? "Wow" : "Mod Depth";
    modRateKnob->name = tape ? "Wow Rate" : "Mod Rate";
    setLit (*flutterKnob, tape);
    for (auto* knob : { characterKnob.get(), modDepthKnob.get(), modRateKnob.get(), flutterKnob.get() })
        knob->repaint();

    // Pattern 7 swaps the echo picture for the tap editor, which has the same bounds. The main
    // echo level matters in that pattern alone.
    const bool custom = choiceIndex (delay.pattern) == 7;
    tapEditor->setVisible (custom);
    display->setVisible (! custom);
    setLit (*mainEchoKnob, custom);

    // Style 0 means no style, leaving nothing for the amount to scale.
    setLit (*styleAmountKnob, delay.style.isBound() && choiceIndex (delay.style) != 0);
}

//==============================================================================
void StrivenPanel::resized()
{
    if (compact)
        layoutCompact();
    else
        layoutFull();
}

void StrivenPanel::layoutFull()
{
    // Slices are cut from this rectangle in turn, so the order of the cuts decides the places.
    auto area = getLocalBounds().reduced (6, 4);

    auto top = area.removeFromTop (32);
    freezeToggle->setBounds (top.removeFromRight (110).reduced (0, 2));
    top.removeFromRight (10);
    pingPongToggle->setBounds (top.removeFromRight (120).reduced (0, 2));
    modeBar->setBounds (top.removeFromLeft (400));
    top.removeFromLeft (14);
    styleLabelArea = top.removeFromLeft (46);
    // At most 210 px, with 12 px kept free before the ping-pong toggle. At 956 px wide, 244 px
    // remain here, so the full 210 are used.
    styleCombo->setBounds (top.removeFromLeft (std::max (0, std::min (210, top.getWidth() - 12))).reduced (0, 2));

    area.removeFromTop (8);
    display->setBounds (area.removeFromTop (196));
    tapEditor->setBounds (display->getBounds());
    area.removeFromTop (10);
    // At the standard height of 488 this is 480 - 32 - 8 - 196 - 10 = 234.
    const int H = area.getHeight();

    // Main block: four big knobs, the note combos over the time knobs, sync and link below them.
    auto left = area.removeFromLeft (440);
    const int c = left.getWidth() / 4;
    // 34 px of height are kept for the toggles below the knobs (6 px gap, 26 px toggle). With H =
    // 234 and c = 110 the knobs are 144 px tall, centred in the remaining 200.
    const int v = std::min (c + 34, H - 34);
    const int knobTop = area.getY() + (std::max (0, H - 34) - v) / 2;
    for (auto* knob : { timeLKnob.get(), timeRKnob.get(), feedbackKnob.get(), mixKnob.get() })
        knob->setBounds (left.removeFromLeft (c).reduced (4, 0).withY (knobTop).withHeight (std::max (0, v)));

    // Places a combo in the middle of the knob it replaces and a toggle beneath it, so the knob
    // bounds must be set first.
    const auto under = [] (juce::Component& knob, juce::Component& combo, juce::Component& toggle)
    {
        const auto k = knob.getBounds();
        combo.setBounds (k.withSizeKeepingCentre (k.getWidth() - 12, 28));
        const int w = std::min (k.getWidth() - 16, 90);
        toggle.setBounds (k.getX() + (k.getWidth() - w) / 2, k.getBottom() + 6, w, 26);
    };
    under (*timeLKnob, *divLCombo, *syncToggle);
    under (*timeRKnob, *divRCombo, *linkToggle);

    // Right block: two rows of six knobs, then pattern, main echo, style amount and the duck key.
    area.removeFromLeft (14);
    const int a = area.getWidth();
    // Shares the width evenly among the visible knobs: 490 px for six gives 81 each. The division
    // happens for visible knobs alone, so an empty row cannot divide by zero.
    const auto row = [a] (juce::Rectangle<int> r, std::initializer_list<Knob*> rowKnobs)
    {
        r = r.reduced (0, 2);
        int visible = 0;
        for (auto* k : rowKnobs)
            visible += k->isVisible() ? 1 : 0;
        for (auto* k : rowKnobs)
            if (k->isVisible())
                k->setBounds (r.removeFromLeft (std::min (r.getWidth(), a / visible)));
    };
    // Both rows take a third of the original H, and the last row gets what is left, including the
    // rounding rest.
    row (area.removeFromTop (H / 3), { lowCutKnob.get(), highCutKnob.get(), driveKnob.get(), characterKnob.get(),
                                       lofiKnob.get(), widthKnob.get() });
    row (area.removeFromTop (H / 3), { modDepthKnob.get(), modRateKnob.get(), flutterKnob.get(), feelKnob.get(),
                                       duckKnob.get(), duckReleaseKnob.get() });

    auto last = area.reduced (0, 2);
    // Two knob columns wide. The combo skips the top 16 px, where paint writes the pattern label.
    patternLabelArea = last.removeFromLeft (std::min (a, 2 * (a / 6))).reduced (8, 0);
    patternCombo->setBounds (patternLabelArea.withTrimmedTop (16).withSizeKeepingCentre (patternLabelArea.getWidth(), 28));
    mainEchoKnob->setBounds (last.removeFromLeft (a / 6));
    styleAmountKnob->setBounds (last.removeFromLeft (a / 6));
    const auto keyArea = last.reduced (8, 0);
    duckKeyBar->setBounds (keyArea.withSizeKeepingCentre (keyArea.getWidth(), 44));
}

void StrivenPanel::layoutCompact()
{
    auto area = getLocalBounds().reduced (4, 2);
    auto top = area.removeFromTop (24);
    freezeToggle->setBounds (top.removeFromRight (78));
    top.removeFromRight (6);
    modeCombo->setBounds (top);

    area.removeFromTop (4);
    display->setBounds (area.removeFromTop (54));
    area.removeFromTop (2);

    // Four columns of 73 px at the standard width of 300. The mix knob takes the remainder, so
    // rounding leaves no gap.
    const int c = area.getWidth() / 4;
    const auto timeColumn = area.removeFromLeft (c);
    // Knob and combo overlap on purpose; update shows one of them.
    timeLKnob->setBounds (timeColumn);
    const auto comboColumn = timeColumn.reduced (3, 0);
    divLCombo->setBounds (comboColumn.withSizeKeepingCentre (comboColumn.getWidth(), 24));
    feedbackKnob->setBounds (area.removeFromLeft (c));
    highCutKnob->setBounds (area.removeFromLeft (c));
    mixKnob->setBounds (area);
}

//==============================================================================
void StrivenPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;

    g.setColour (Palette::outline.withAlpha ((juce::uint8) 153));
    const int ruleTop = display->getBottom() + 18, ruleEnd = getHeight() - 10;
    // x = 453 is the middle of the 14 px gap between the blocks: 6 px border + 440 + 7. It must
    // move if layoutFull changes those widths.
    if (ruleEnd > ruleTop)
        g.fillRect (453, ruleTop, 1, ruleEnd - ruleTop);

    g.setColour (Palette::textDim);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.0f, juce::Font::bold));
    g.drawText ("RHYTHM PATTERN", patternLabelArea.withHeight (14), juce::Justification::centredLeft, true);
    g.drawText ("STYLE", styleLabelArea, juce::Justification::centredRight, true);

    // Synced, the time knobs are hidden along with their labels, so the captions are drawn here,
    // starting 4 px below the 28 px combos.
    if (switchOn (delay.sync))
    {
        const bool link = switchOn (delay.link);
        g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 11.5f, juce::Font::plain));
        const auto caption = [] (const juce::Component& combo)
        { return juce::Rectangle<int> (combo.getX(), combo.getY() + 32, combo.getWidth(), 16); };
        g.drawText ("Time L", caption (*divLCombo), juce::Justification::centred, true);
        // Matches the dimmed right combo while linked.
        g.setColour (link ? Palette::textDim.withAlpha ((juce::uint8) 102) : Palette::textDim);
        g.drawText (link ? "Time R = L" : "Time R", caption (*divRCombo), juce::Justification::centred, true);
    }
}
} // namespace zt::ui
