/*
 * Checks the generic module panel by building it from made-up parameter lists and comparing its
 * controls, labels and pixel bounds with values worked out by hand, then renders a surface of
 * widgets and looks for legible text. A ListedModule goes to a host that supplies the parameter
 * state, a context points at that state, and the panel is built from module and context. Panel
 * tests therefore create module, host, context and panel in that order, so that the panel is
 * destroyed first. Meter timers are driven by calling their callbacks directly, so no check waits
 * for a message loop.
 */
#include "tests/unit/UiTestSupport.h"
#include "ui/GenericModulePanel.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
// A module whose parameters are described by a list of (kind, short ID, name); kinds: 'c' choice,
// 's' switch, 'f' float, 'q' float in whole steps.
class ListedModule : public Module
{
public:
    // The ID is the short form. In the state it follows the module's ID and an underscore, so "k0"
    // of module "dyn" is looked up as "dyn_k0".
    struct Entry { char kind; juce::String id, name; };

    // The list is complete before anything can call addParameters, and its order becomes the order
    // of the panel's controls, whatever the mix of kinds.
    ListedModule (juce::String moduleId, juce::String moduleName, std::vector<Entry> list)
        : Module (std::move (moduleId), std::move (moduleName)), entries (std::move (list)) {}

    void addParameters (ParamDeclarer& d) override
    {
        // One throwaway handle serves every declaration, because process does nothing and the
        // module never reads a parameter back.
        FloatParam unused;
        for (const auto& e : entries)
        {
            // A kind other than 'c', 's' or 'q' ends in the last branch, so a mistyped letter
            // gives a dB knob and not an error.
            if (e.kind == 'c')
                d.choice (unused, e.id, e.name, { "Soft", "Medium", "Hard" }, 0);
            else if (e.kind == 's')
                d.toggle (unused, e.id, e.name, false);
            else if (e.kind == 'q')
                d.flt (unused, e.id, e.name, 0.0f, 3.0f, 0.0f, "", -1.0f, 0, 1.0f);
            else
                d.flt (unused, e.id, e.name, -24.0f, 24.0f, 0.0f, "dB");
        }
    }
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const ProcessContext&) override {}

    std::vector<Entry> entries;
};

// The index keeps the IDs distinct, as a parameter state needs. floats (2) gives k0 "Knob 0" and
// k1 "Knob 1".
std::vector<ListedModule::Entry> floats (int count)
{
    std::vector<ListedModule::Entry> list;
    for (int i = 0; i < count; ++i)
        list.push_back ({ 'f', "k" + juce::String (i), "Knob " + juce::String (i) });
    return list;
}

// Follows the order of panel.controls, so expected lists must be written in that order. The gain
// reduction meter is not among the controls and is checked separately.
std::vector<juce::Rectangle<int>> boundsOf (const GenericModulePanel& panel)
{
    std::vector<juce::Rectangle<int>> result;
    for (auto* c : panel.controls)
        result.push_back (c->getBounds());
    return result;
}

// Fills row by row using integer division, so columns must not be zero. With 3 columns of 92 and
// rows of 72 from (6, 6), item 7 is in column 1 of row 2, at x = 6 + 92 = 98 and y = 6 + 144 =
// 150. The row pitch and the item height are separate because a knob can be shorter than its row.
std::vector<juce::Rectangle<int>> grid (int count, int columns, int x, int y, int w, int rowHeight, int h)
{
    std::vector<juce::Rectangle<int>> result;
    for (int j = 0; j < count; ++j)
        result.push_back ({ x + w * (j % columns), y + rowHeight * (j / columns), w, h });
    return result;
}
} // namespace

TEST (UiGenericPanel, StacksBarsAndTogglesThenSharesTheRestAmongKnobs)
{
    ListedModule module ("dyn", "Dyn", { { 'c', "mode", "Mode" }, { 's', "a", "Alpha" }, { 's', "b", "Beta" },
                                         { 'f', "k0", "K0" }, { 'f', "k1", "K1" }, { 'f', "k2", "K2" },
                                         { 'f', "k3", "K3" }, { 'f', "k4", "K4" } });
    // Declared after the module and before the panel, so the state outlives the panel that points
    // into it and the module outlives both.
    uitest::ModuleHost host ({ &module });
    ModuleUIContext context;
    context.state = &host.state();

    auto component = module.createPanel (context);
    // ListedModule does not override createPanel, so the cast also proves that the generic panel
    // is the default one.
    auto* panel = dynamic_cast<GenericModulePanel*> (component.get());
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (panel->controls.size(), 8); // the enable switch has no control
    EXPECT_NE (dynamic_cast<ChoiceBar*> (panel->controls[0]), nullptr);
    EXPECT_NE (dynamic_cast<Toggle*> (panel->controls[1]), nullptr);
    EXPECT_NE (dynamic_cast<Knob*> (panel->controls[7]), nullptr);

    // A changed size runs the layout at once, so the bounds can be read on the next line.
    panel->setSize (720, 360);
    // The width left for controls is 720 - 24 = 696: 6 px at each edge, 6 for the meter and 6
    // between it and the controls. Rows are 4 px apart, so the first switch starts at 6 + 40 + 4 =
    // 50, the second at 50 + 26 + 4 = 80 and the knobs at 110.
    auto expected = std::vector<juce::Rectangle<int>> { { 6, 6, 696, 40 }, { 6, 50, 150, 26 }, { 6, 80, 150, 26 } };
    // Five knobs fit in one row: 696 / 5 gives 139 after rounding down, and the height is what
    // remains, 354 - 110 = 244. The row pitch of 169 has no effect here, since every index falls
    // in row 0.
    for (const auto& r : grid (5, 5, 6, 110, 139, 244, 169))
        expected.push_back (r);
    EXPECT_EQ (boundsOf (*panel), expected);
    EXPECT_EQ (panel->grMeter->getBounds(), juce::Rectangle<int> (708, 6, 6, 348));
    EXPECT_TRUE (panel->grMeter->gainReduction);

    module.meter.store (7.5f); // the meter reads the module
    // Called by hand in place of the timer. A single callback must bring the level all the way to
    // the stored value, without smoothing on the way up.
    panel->grMeter->timerCallback();
    EXPECT_FLOAT_EQ (panel->grMeter->level, 7.5f);
}

// Only knobs are declared, so the grid starts at the top inset and the knob count and panel size
// alone decide the columns and rows.
TEST (UiGenericPanel, KnobGridForSmallAndShortPanels)
{
    struct Case { int knobs, width, height, columns, columnWidth, rowHeight, knobHeight; };
    // Controls get the width less 24 and the height less 12. For 300 x 230 that is 276 x 218:
    // columns of 276 / 3 = 92 and rows of 218 / 3 = 72. For 720 x 100, 696 / 9 = 77, and the
    // second row spans 66 to 126. At 40 x 40 the single knob keeps a row of 60 but is only 46 high
    // and 40 - 24 = 16 wide.
    const Case cases[] = {
        { 8, 300, 230, 3, 92, 72, 72 },  // three rows of max(218/3, 60)
        { 10, 720, 100, 9, 77, 60, 60 }, // rows of 60, not 44: the second row runs past the bottom
        { 1, 40, 40, 1, 16, 60, 46 },    // narrower than one column
    };
    for (const auto& c : cases)
    {
        ListedModule module ("m", "M", floats (c.knobs));
        uitest::ModuleHost host ({ &module });
        ModuleUIContext context;
        context.state = &host.state();
        GenericModulePanel panel (module, context);
        panel.setSize (c.width, c.height);
        // The size is added to the failure message because the three cases share this one check.
        EXPECT_EQ (boundsOf (panel), grid (c.knobs, c.columns, 6, 6, c.columnWidth, c.rowHeight, c.knobHeight))
            << c.width << " x " << c.height;
    }
}

// The module name is dropped from a label only as a whole word with matching case. "Compression"
// and "comp Case" stay as they are, while "Comp Comp Steps" loses both copies.
TEST (UiGenericPanel, ControlKindAndLabelComeFromTheParameter)
{
    ListedModule module ("cmp", "Comp", { { 'f', "thr", "Comp Threshold" }, { 'f', "cmp", "Compression" },
                                          { 'f', "knee", "Ratio Comp Knee" }, { 'q', "steps", "Comp Comp Steps" },
                                          { 'f', "long", "Comp Very Long Parameter Name" }, { 'c', "m", "Comp Mode" },
                                          { 's', "x", "comp Case" } });
    uitest::ModuleHost host ({ &module });
    // Added after the host has built its state, so the module lists an ID that the state cannot
    // resolve. The count of seven controls below shows that no empty control is made for it.
    module.paramIds.add ("cmp_gone"); // not in the state: skipped
    ModuleUIContext context;
    context.state = &host.state();
    // Both flags are set so that the loop below can see them arrive at each knob, the stepped one
    // included.
    context.heritage = true;
    context.compact = true;
    GenericModulePanel panel (module, context);

    ASSERT_EQ (panel.controls.size(), 7);
    juce::StringArray labels;
    for (auto* c : panel.controls)
    {
        // The caption sits in a different member for each widget type. A control of another type
        // would add nothing, and the comparison of the lists would then fail.
        if (auto* k = dynamic_cast<Knob*> (c))
        {
            labels.add (k->name);
            EXPECT_TRUE (k->heritage && k->compact);
        }
        else if (auto* b = dynamic_cast<ChoiceBar*> (c))
            labels.add (b->label);
        else if (auto* t = dynamic_cast<Toggle*> (c))
            labels.add (t->label);
    }
    // "Ratio Comp Knee" shows that the name is also removed from the middle without leaving a
    // double space. "Very Long Parameter Name" is shortened by dropping its last word, not by
    // cutting through a word.
    EXPECT_EQ (labels, juce::StringArray ({ "Threshold", "Compression", "Ratio Knee", "Steps", "Very Long Parameter",
                                            "Mode", "comp Case" }));
    EXPECT_NE (dynamic_cast<Knob*> (panel.controls[3]), nullptr); // stepped float: still a knob
}

// With an empty module name there is nothing to strip, so the search for the name must not eat
// spaces or letters of the label.
TEST (UiGenericPanel, UnnamedModuleKeepsItsLabelsWhole)
{
    ListedModule module ("x", "", { { 'f', "t", "Attack Time" }, { 's', "s", "Side Chain Listen" } });
    uitest::ModuleHost host ({ &module });
    ModuleUIContext context;
    context.state = &host.state();
    GenericModulePanel panel (module, context);
    ASSERT_EQ (panel.controls.size(), 2);
    EXPECT_EQ (dynamic_cast<Knob*> (panel.controls[0])->name, "Attack Time");
    EXPECT_EQ (dynamic_cast<Toggle*> (panel.controls[1])->label, "Side Chain Listen");
}

TEST (UiGenericPanel, ModuleWithoutParametersGetsOnlyTheMeter)
{
    // An empty list still leaves the module's own enable switch in the state, and the panel must
    // not show it.
    ListedModule named ("solo", "Solo", {});
    ListedModule bare ("", "Bare", { { 's', "flip", "Flip" } }); // no prefix: its switch ID is plain "on"
    uitest::ModuleHost host ({ &named, &bare });
    ModuleUIContext context;
    context.state = &host.state();

    GenericModulePanel empty (named, context);
    EXPECT_EQ (empty.controls.size(), 0);
    empty.setSize (300, 230);
    // The meter takes the full inner height, 230 - 12 = 218, and ends 6 px from the right edge:
    // 300 - 6 - 6 = 288.
    EXPECT_EQ (empty.grMeter->getBounds(), juce::Rectangle<int> (288, 6, 6, 218));

    GenericModulePanel unprefixed (bare, context);
    // A count of one shows that the enable switch is recognised without a prefix too, leaving just
    // the declared switch.
    ASSERT_EQ (unprefixed.controls.size(), 1);
    EXPECT_EQ (dynamic_cast<Toggle*> (unprefixed.controls[0])->label, "Flip");

    // No state is assigned to this context, and building the panel from it must still work and
    // give no controls.
    ModuleUIContext noState;
    GenericModulePanel stateless (named, noState);
    EXPECT_EQ (stateless.controls.size(), 0);
}

namespace
{
// Every widget on one surface, in the editor's look and feel.
struct Showcase : juce::Component
{
    // The IDs are fixed, so the state must come from a module "dyn" that declares k0, k1, a, b and
    // mode. Meters get constant sources, which makes their readings the same in every run.
    explicit Showcase (juce::AudioProcessorValueTreeState& state)
        : modern (state, "dyn_k0", "Threshold", false, Palette::accent, false),
          heritageKnob (state, "dyn_k1", "Drive", true, juce::Colour (0xffffb000), true),
          toggleOn (state, "dyn_a", "Link", Palette::accent),
          toggleOff (state, "dyn_b", "Key", Palette::accent),
          choice (state, "dyn_mode", "Knee", Palette::accent),
          level ([] { return -4.0f; }, Palette::meter, false),
          reduction ([] { return 6.0f; }, Palette::accent, true),
          needle ([] { return -3.0f; }, false, "OUTPUT VU"),
          spectrum (fifo, rate, Palette::meter, true),
          history ([] { return 6.0f; }, Palette::accent)
    {
        setLookAndFeel (&lnf);
        // Puts one switch on and leaves the other off, so a single image holds both looks.
        state.getParameter ("dyn_a")->setValueNotifyingHost (1.0f);
        for (juce::Component* c : std::initializer_list<juce::Component*> {
                 &modern, &heritageKnob, &toggleOn, &toggleOff, &choice, &level, &reduction, &needle, &spectrum,
                 &history, &hero, &plain, &combo, &fader })
            addAndMakeVisible (c);

        hero.setButtonText ("SCAN");
        hero.getProperties().set (heroProperty, true);
        plain.setButtonText ("Undo");
        combo.addItemList ({ "Default", "Bright" }, 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        fader.setSliderStyle (juce::Slider::LinearHorizontal);
        fader.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
        fader.setRange (0.0, 10.0);
        fader.setValue (4.25);

        // The buffer is sized before anything is pushed, and 8192 leaves room for all 4096
        // samples.
        fifo.prepare (8192);
        std::vector<float> noise (4096);
        // A fixed seed repeats the same noise, between -0.25 and 0.25, so the spectrum looks alike
        // from run to run.
        juce::Random random (7);
        for (auto& s : noise)
            s = random.nextFloat() * 0.5f - 0.25f;
        fifo.push (noise.data(), (int) noise.size());
        // Stopping each timer and calling it 30 times lets the readings settle and the history
        // fill without real time passing. A timer left running could change the picture between
        // renders.
        for (juce::Timer* t : std::initializer_list<juce::Timer*> { &level, &reduction, &needle, &spectrum, &history })
        {
            t->stopTimer();
            for (int i = 0; i < 30; ++i)
                t->timerCallback();
        }

        // Runs resized, which places the children; they have no bounds before this.
        setSize (720, 360);
    }

    // The base class outlives the members, so the pointer to lnf is cleared before lnf is
    // destroyed.
    ~Showcase() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

    // The areas do not overlap, so the bright pixels counted inside one widget's bounds cannot
    // come from a neighbour. Keep it so when adding a widget.
    void resized() override
    {
        modern.setBounds (10, 10, 90, 120);
        heritageKnob.setBounds (110, 10, 90, 120);
        toggleOn.setBounds (210, 10, 120, 26);
        toggleOff.setBounds (210, 44, 120, 26);
        choice.setBounds (340, 10, 300, 56);
        level.setBounds (650, 10, 8, 120);
        reduction.setBounds (664, 10, 8, 120);
        needle.setBounds (210, 80, 200, 120);
        spectrum.setBounds (10, 210, 400, 140);
        history.setBounds (420, 210, 290, 140);
        hero.setBounds (420, 80, 112, 38);
        plain.setBounds (540, 80, 96, 38);
        combo.setBounds (420, 130, 200, 28);
        fader.setBounds (420, 168, 280, 24);
    }

    // Members are built in this order. The look and feel comes first so that it outlives the
    // widgets, and fifo and rate must precede spectrum, which receives both in its constructor.
    ZTLookAndFeel lnf;
    SpscFifo fifo;
    double rate = 48000.0;
    Knob modern, heritageKnob;
    Toggle toggleOn, toggleOff;
    ChoiceBar choice;
    BarMeter level, reduction;
    NeedleMeter needle;
    Spectrum spectrum;
    GRHistory history;
    juce::TextButton hero, plain;
    juce::ComboBox combo;
    juce::Slider fader;
};

// Pixels in the area that stand out from the background as text does.
int brightPixels (const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.45f)
{
    // The right and bottom edges are exclusive. Raising the threshold demands brighter text, and
    // lowering it admits dim captions.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > threshold)
                ++count;
    return count;
}
} // namespace

TEST (UiRender, EveryWidgetDrawsVisibleTextInBothFaces)
{
    ListedModule module ("dyn", "Dyn", { { 'c', "mode", "Mode" }, { 's', "a", "Alpha" }, { 's', "b", "Beta" },
                                         { 'f', "k0", "K0" }, { 'f', "k1", "K1" } });
    uitest::ModuleHost host ({ &module });
    Showcase showcase (host.state());

    // The second pass repeats the checks at double density, so all areas and pixel counts below
    // have to grow with the scale.
    for (float scale : { 1.0f, 2.0f })
    {
        const auto image = uitest::render (showcase, scale);
        // Images are written only when the variable is set. Its value is a path prefix: "out"
        // gives out-1.png and out-2.png.
        if (auto* path = std::getenv ("ZT_UI_IMAGE"))
        {
            juce::File file (juce::String (path) + "-" + juce::String ((int) scale) + ".png");
            // A file output stream appends to an existing file, so an old image has to go first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        // Converts a direct child's bounds to image pixels. At scale 2, toggleOff at (210, 44,
        // 120, 26) becomes (420, 88, 240, 52).
        const auto at = [scale] (juce::Component& c) { return (c.getBoundsInParent().toFloat() * scale).toNearestInt(); };
        // For a widget's own child, whose bounds are relative to that widget, so the widget's
        // position is added before scaling. It reaches one level down and no further.
        const auto in = [&] (juce::Component& parent, juce::Component& child)
        {
            return ((child.getBounds() + parent.getPosition()).toFloat() * scale).toNearestInt();
        };

        // Monospaced figures: knob values and the slider's text box.
        const int minimum = (int) (12 * scale * scale);
        // The minimum follows the area of the text, hence the squared scale: 12 pixels at scale 1
        // and 48 at scale 2.
        EXPECT_GT (brightPixels (image, in (showcase.modern, showcase.modern.valueLabel)), minimum);
        EXPECT_GT (brightPixels (image, in (showcase.heritageKnob, showcase.heritageKnob.valueLabel)), minimum);
        // A copy, because removeFromRight shrinks the rectangle it is called on. The 60 matches
        // the text box width set in Showcase.
        auto box = at (showcase.fader);
        EXPECT_GT (brightPixels (image, box.removeFromRight ((int) (60 * scale))), minimum);

        // Sans-serif captions, labels, segments and buttons.
        auto caption = at (showcase.modern);
        // Modern captions are dimmer than values, so the threshold drops to 0.3; the heritage
        // caption below must pass the default 0.45.
        EXPECT_GT (brightPixels (image, caption.removeFromBottom ((int) (16 * scale)), 0.3f), minimum);
        caption = at (showcase.heritageKnob);
        EXPECT_GT (brightPixels (image, caption.removeFromBottom ((int) (14 * scale))), minimum);
        // The left 21 px are left out so that only the label counts. The switched-off label needs
        // 0.3, the switched-on one 0.7, so the lit text must be clearly brighter.
        EXPECT_GT (brightPixels (image, at (showcase.toggleOff).withTrimmedLeft ((int) (21 * scale)), 0.3f), minimum);
        EXPECT_GT (brightPixels (image, at (showcase.toggleOn).withTrimmedLeft ((int) (21 * scale)), 0.7f), minimum);
        auto choiceBox = at (showcase.choice);
        EXPECT_GT (brightPixels (image, choiceBox.removeFromTop ((int) (14 * scale)), 0.3f), minimum);
        // Trimming 12 px from each side keeps the button's outline out of the count and leaves 72
        // x 14 px at scale 1.
        EXPECT_GT (brightPixels (image, at (showcase.plain).reduced ((int) (12 * scale))), minimum);
        EXPECT_GT (brightPixels (image, at (showcase.combo).withTrimmedRight ((int) (30 * scale))), minimum);
        EXPECT_GT (brightPixels (image, at (showcase.needle).reduced ((int) (20 * scale))), minimum);
    }
}

TEST (UiRender, DegenerateSizesDrawNothingHarmful)
{
    ListedModule module ("dyn", "Dyn", { { 'c', "mode", "Mode" }, { 's', "a", "Alpha" }, { 's', "b", "Beta" },
                                         { 'f', "k0", "K0" }, { 'f', "k1", "K1" } });
    uitest::ModuleHost host ({ &module });
    Showcase showcase (host.state());
    ModuleUIContext context;
    context.state = &host.state();
    GenericModulePanel panel (module, context);
    // The look and feel belongs to showcase. The panel is declared later and so is destroyed
    // first, and the pointer is also cleared at the end.
    panel.setLookAndFeel (&showcase.lnf);

    panel.setSize (0, 0); // lays out without negative sizes
    for (auto* c : panel.getChildren())
        EXPECT_GE (c->getWidth(), 0);

    // These are smaller than the panel's fixed insets: a width of 1 leaves 1 - 24 = -23 px for
    // controls. Each widget and the panel must still paint and return an image of the size asked
    // for.
    for (auto [w, h] : { std::pair { 1, 1 }, { 3, 2 }, { 2, 40 } })
    {
        for (auto* child : showcase.getChildren())
        {
            child->setSize (w, h);
            EXPECT_EQ (uitest::render (*child).getWidth(), w);
        }
        panel.setSize (w, h);
        EXPECT_EQ (uitest::render (panel).getHeight(), h);
    }
    panel.setLookAndFeel (nullptr);
}
