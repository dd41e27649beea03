/*
 * Drives knobs, toggles and choice bars against a small parameter state and checks what they show,
 * where they react and what they send to the host. Mouse events are passed straight to the
 * handlers, while a GestureLog on the parameter records begin, set and end as 'b', 's' and 'e'. A
 * click changes the parameter and the control takes the new value back through its attachment, as
 * it does for a host change. The tests pump no message loop, so they rely on those updates
 * arriving before the call returns. GoogleTest builds a new fixture for each test, so parameter
 * values never carry over.
 */
#include "tests/unit/UiTestSupport.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;
using zt::uitest::GestureLog;
using zt::uitest::mouseAt;

namespace
{
// One parameter of each kind the controls meet.
struct UiControls : ::testing::Test
{
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        // The declarer holds a plain pointer to the local layout, so the group has to be added
        // before the layout is returned. The bound FloatParam can be thrown away because the tests
        // look parameters up by id.
        ParamDeclarer d;
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        d.layout = &l;
        FloatParam unused;
        d.flt (unused, "gain", "Gain", -24.0f, 24.0f, 0.0f, "dB");
        d.flt (unused, "pct", "Amount", 0.0f, 100.0f, 50.0f, "%");
        d.flt (unused, "floor", "Floor", -60.0f, 0.0f, -30.0f, "dB");
        d.choice (unused, "mode", "Mode", { "Clean", "Warm", "Hot" }, 0);
        d.toggle (unused, "link", "Link", true);
        d.addGroupToLayout();
        return l;
    }

    // Must stay declared before state, which is a reference into it; members are initialised in
    // declaration order.
    uitest::ParameterHost host { layout() };
    juce::AudioProcessorValueTreeState& state = host.state;
    // Dereferences without a check, so the id must be one declared in layout(). Tests of an
    // unknown id hand it to the control instead.
    juce::RangedAudioParameter& param (const char* id) { return *state.getParameter (id); }
};
} // namespace

TEST_F (UiControls, KnobIsBipolarOnlyForRangesSpanningZero)
{
    // Zero has to lie strictly inside the range: -24 to 24 counts, while 0 to 100 and -60 to 0
    // only touch it at one end.
    const std::pair<const char*, bool> cases[] = { { "gain", true }, { "pct", false }, { "floor", false } };
    for (const auto& [id, bipolar] : cases)
    {
        Knob knob (state, id, id, false, Palette::accent, false);
        // The default of false makes a missing property count as not bipolar.
        EXPECT_EQ ((bool) knob.slider.getProperties().getWithDefault (bipolarProperty, false), bipolar) << id;
        const auto rotary = knob.slider.getRotaryParameters();
        // The angles are 1.25 pi and 2.75 pi, clockwise from the top: a 270 degree sweep from
        // lower left to lower right, with its middle at 2 pi, straight up.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269908f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.6393798f);
        EXPECT_TRUE (rotary.stopAtEnd);
    }

    Knob heritage (state, "pct", "Amount", true, juce::Colour (0xff00ff00), false);
    EXPECT_TRUE ((bool) heritage.slider.getProperties()[heritageProperty]);
    EXPECT_EQ (heritage.slider.getProperties()[accentProperty].toString(), "ff00ff00");
}

TEST_F (UiControls, KnobRowsShrinkWhenCompact)
{
    // Expected bounds follow from taking the fixed name and value rows off the height and giving
    // the slider the rest, as in 100 - 16 - 15 = 69. At height 10 the 14 pixel name row uses up
    // everything, and the other two must come out as zero, not negative.
    struct Case { bool compact; int width, height; juce::Rectangle<int> slider, value; };
    const Case cases[] = {
        { true, 60, 40, { 0, 0, 60, 13 }, { 0, 13, 60, 13 } },  // name 14, value 13, slider 13
        { false, 80, 100, { 0, 0, 80, 69 }, { 0, 69, 80, 15 } }, // name 16, value 15
        { true, 50, 10, { 0, 0, 50, 0 }, { 0, 0, 50, 0 } },      // all name row
    };
    for (const auto& c : cases)
    {
        Knob knob (state, "gain", "Gain", false, Palette::accent, c.compact);
        knob.setSize (c.width, c.height);
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << c.height;
        EXPECT_EQ (knob.valueLabel.getBounds(), c.value) << c.height;
    }
}

TEST_F (UiControls, KnobShowsTheHostTextAndFollowsTheParameter)
{
    Knob knob (state, "gain", "Gain", false, Palette::accent, false);
    EXPECT_EQ (knob.valueLabel.getText(), "0.0 dB");
    EXPECT_EQ (knob.slider.getTooltip(), "Gain");

    auto& gain = param ("gain");
    gain.setValueNotifyingHost (gain.convertTo0to1 (6.0f));
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 6.0);
    // A positive value carries a plus sign, while zero above does not.
    EXPECT_EQ (knob.valueLabel.getText(), "+6.0 dB");
    EXPECT_EQ (knob.valueLabel.getText(), gain.getCurrentValueAsText());
}

TEST_F (UiControls, KnobDoubleClickReturnsToDefaultInOneGestureUnlessDisabled)
{
    auto& gain = param ("gain");
    gain.setValueNotifyingHost (gain.convertTo0to1 (12.0f));

    Knob knob (state, "gain", "Gain", false, Palette::accent, false);
    knob.setSize (80, 100);

    knob.setEnabled (false);
    // The event bypasses JUCE's own dispatch, so the handler itself has to respect the disabled
    // state, which the slider inherits from its knob.
    knob.slider.mouseDoubleClick (mouseAt (knob.slider, 10, 10, 2));
    EXPECT_FLOAT_EQ (gain.convertFrom0to1 (gain.getValue()), 12.0f);

    knob.setEnabled (true);
    // Attached only now, so the setup change to 12 dB is not in the log.
    GestureLog log (gain);
    knob.slider.mouseDoubleClick (mouseAt (knob.slider, 10, 10, 2));
    EXPECT_FLOAT_EQ (gain.convertFrom0to1 (gain.getValue()), 0.0f);
    // At least begin, one set and end. It is an ASSERT because front() and back() on an empty
    // vector are undefined.
    ASSERT_GE (log.events.size(), 3u);
    EXPECT_EQ (log.events.front().kind, 'b');
    EXPECT_EQ (log.events.back().kind, 'e');
}

TEST_F (UiControls, KnobCutOffMidDragEndsItsGestureOnceAndMovesNoFurther)
{
    // Each way a drag can lose its knob: the knob destroyed (a rebuilt panel, a closed editor),
    // the knob or its slider hidden, or the panel around it hidden.
    enum class Cut { destroy, hideKnob, hideSlider, hideParent };
    for (const auto cut : { Cut::destroy, Cut::hideKnob, Cut::hideSlider, Cut::hideParent })
    {
        SCOPED_TRACE ((int) cut);
        auto& gain = param ("gain");
        // The fixture's parameter outlives each pass, so it is put back to 0 dB for the next way
        // of cutting the drag.
        gain.setValueNotifyingHost (gain.convertTo0to1 (0.0f));
        juce::Component panel;
        auto knob = std::make_unique<Knob> (state, "gain", "Gain", false, Palette::accent, false);
        panel.setSize (100, 120);
        panel.setVisible (true);
        panel.addAndMakeVisible (*knob);
        knob->setBounds (0, 0, 80, 100);
        // Dangles once the knob is destroyed, so everything below that touches it is guarded by a
        // check on knob.
        auto& slider = knob->slider;

        // Listens to the parameter, not the knob, so it still records the end sent while the knob
        // is being destroyed.
        GestureLog log (gain);
        slider.mouseDown (mouseAt (slider, 40, 40));
        slider.mouseDrag (mouseAt (slider, 40, 20));
        ASSERT_TRUE (slider.isDragging());
        // The value reached when the drag is cut. It has to be kept: the cut neither reverts it
        // nor lets later movement change it.
        const float moved = gain.getValue();
        EXPECT_GT (gain.convertFrom0to1 (moved), 0.0f);

        switch (cut)
        {
            case Cut::destroy: knob.reset(); break;
            case Cut::hideKnob: knob->setVisible (false); break;
            case Cut::hideSlider: slider.setVisible (false); break;
            case Cut::hideParent: panel.setVisible (false); break;
        }
        // Captures the log by reference, so after the clear() below it counts only the second
        // drag.
        const auto count = [&log] (char kind)
        {
            return std::count_if (log.events.begin(), log.events.end(), [kind] (auto& e) { return e.kind == kind; });
        };
        if (knob != nullptr)
        {
            // The drag is over before the button comes up (a hidden parent is noticed at the next
            // movement); the rest of it and the release set nothing and end nothing again.
            slider.mouseDrag (mouseAt (slider, 40, 0));
            slider.mouseDrag (mouseAt (slider, 40, -30));
            EXPECT_FALSE (slider.isDragging());
            EXPECT_EQ (count ('e'), 1);
            slider.mouseUp (mouseAt (slider, 40, -30));
        }
        EXPECT_EQ (gain.getValue(), moved);
        EXPECT_EQ (count ('b'), 1);
        EXPECT_EQ (count ('e'), 1);
        ASSERT_FALSE (log.events.empty());
        EXPECT_EQ (log.events.back().kind, 'e');
        if (knob == nullptr)
            continue;

        // Shown again, the next press drags as before.
        knob->setVisible (true);
        slider.setVisible (true);
        panel.setVisible (true);
        log.events.clear();
        slider.mouseDown (mouseAt (slider, 40, 40));
        slider.mouseDrag (mouseAt (slider, 40, 30));
        slider.mouseUp (mouseAt (slider, 40, 30));
        // The new drag starts from the kept value, so moving 10 pixels up must land above it. This
        // needs the first drag to stop short of the maximum.
        EXPECT_GT (gain.getValue(), moved);
        EXPECT_EQ (count ('b'), 1);
        EXPECT_EQ (count ('e'), 1);
    }
}

TEST_F (UiControls, UnboundControlsStayInert)
{
    Knob knob (state, "missing", "Missing", false, Palette::accent, false);
    EXPECT_EQ (knob.attachment, nullptr);
    EXPECT_TRUE (knob.valueLabel.getText().isEmpty());
    EXPECT_TRUE (knob.slider.getTooltip().isEmpty());

    Toggle toggle (state, "missing", "Key", Palette::accent);
    toggle.setSize (100, 26);
    // The point is well inside the 100 by 26 toggle, so it is the missing parameter, not the hit
    // test, that stops the click.
    toggle.mouseUp (mouseAt (toggle, 5, 5));
    EXPECT_FALSE (toggle.on);

    ChoiceBar notAChoice (state, "gain", "", Palette::accent); // a float is not a choice
    notAChoice.setSize (302, 40);
    EXPECT_EQ (notAChoice.parameter, nullptr);
    // On a bound bar of this size the same point would hit the first item.
    EXPECT_EQ (notAChoice.itemAt (50, 10), -1);
}

TEST_F (UiControls, ToggleClickSendsOneCompleteGestureAndReleaseOutsideNothing)
{
    auto& link = param ("link");
    Toggle toggle (state, "link", "Link", Palette::accent);
    toggle.setSize (120, 26);
    EXPECT_TRUE (toggle.on); // initial update from the default

    GestureLog log (link);
    // A release alone triggers the toggle, with no press before it. The point is half a pixel
    // inside the far corner, so it still counts.
    toggle.mouseUp (mouseAt (toggle, 119.5f, 25.5f));
    using E = GestureLog::Event;
    EXPECT_EQ (log.events, (std::vector<E> { { 'b', 0 }, { 's', 0.0f }, { 'e', 0 } }));
    EXPECT_FALSE (toggle.on); // came back through the attachment

    log.events.clear();
    // One point past each edge. The right and bottom edges are exclusive, and -0.5 must be tested
    // as a float, since truncating it to an integer would give 0, which is inside.
    for (auto [x, y] : { std::pair { 120.0f, 5.0f }, { -0.5f, 5.0f }, { 5.0f, 26.0f }, { 5.0f, -1.0f } })
        toggle.mouseUp (mouseAt (toggle, x, y));
    EXPECT_TRUE (log.events.empty());

    toggle.mouseUp (mouseAt (toggle, 0, 0));
    EXPECT_EQ (log.events, (std::vector<E> { { 'b', 0 }, { 's', 1.0f }, { 'e', 0 } }));
    EXPECT_TRUE (toggle.on);

    link.setValueNotifyingHost (0.0f); // a host change shows without any mouse action
    EXPECT_FALSE (toggle.on);

    log.events.clear();
    toggle.setEnabled (false);
    toggle.mouseUp (mouseAt (toggle, 5, 5));
    EXPECT_TRUE (log.events.empty());
}

TEST_F (UiControls, ChoiceBarHitsSegmentsOfTheBarOnly)
{
    ChoiceBar bar (state, "mode", Palette::accent); // the three-argument form: no label row
    EXPECT_TRUE (bar.label.isEmpty());
    bar.setSize (302, 40);
    // A one pixel inset on each side leaves 300 of the 302 pixels, so each of the three items is
    // 100 wide: x = 101 gives (101 - 1) / 100 = 1. At x = 0.9 the quotient is just below zero and
    // would truncate to item 0, so the bounds have to be checked first.
    const std::tuple<float, float, int> cases[] = {
        { 1.0f, 20, 0 }, { 100.9f, 20, 0 }, { 101.0f, 20, 1 }, { 300.9f, 20, 2 }, { 301.0f, 20, -1 },
        { 0.9f, 20, -1 }, { 50, 1.0f, 0 }, { 50, 0.9f, -1 }, { 50, 38.9f, 0 }, { 50, 39.0f, -1 },
    };
    for (const auto& [x, y, item] : cases)
        EXPECT_EQ (bar.itemAt (x, y), item) << x << ", " << y;

    ChoiceBar labelled (state, "mode", "Mode", Palette::accent);
    labelled.setSize (302, 56);
    EXPECT_EQ (labelled.itemAt (50, 16.9f), -1); // the label row and the bar's top edge
    EXPECT_EQ (labelled.itemAt (250, 17.0f), 2);
    EXPECT_EQ (labelled.itemAt (250, 54.9f), 2); // bar height 56 - 16 - 2 = 38, from 17 to 55
    EXPECT_EQ (labelled.itemAt (250, 55.0f), -1);
}

TEST_F (UiControls, ChoiceBarPressSetsTheItemAsOneGesture)
{
    auto& mode = param ("mode");
    ChoiceBar bar (state, "mode", "", Palette::accent);
    bar.setSize (302, 40);
    EXPECT_EQ (bar.index, 0);

    GestureLog log (mode);
    // The bar acts on the press, unlike the toggle. Here (250 - 1) / 100 truncates to item 2, the
    // last of three, which is 2 / 2 = 1.0 normalised.
    bar.mouseDown (mouseAt (bar, 250, 20));
    using E = GestureLog::Event;
    EXPECT_EQ (log.events, (std::vector<E> { { 'b', 0 }, { 's', 1.0f }, { 'e', 0 } }));
    EXPECT_EQ (bar.index, 2);

    log.events.clear();
    bar.mouseDown (mouseAt (bar, 301.5f, 20)); // right of the bar
    EXPECT_TRUE (log.events.empty());

    mode.setValueNotifyingHost (mode.convertTo0to1 (1.0f));
    EXPECT_EQ (bar.index, 1);

    log.events.clear();
    bar.setEnabled (false);
    // This point lies in item 0 while item 1 is selected, so a press that got through would show
    // in the index as well as in the log.
    bar.mouseDown (mouseAt (bar, 10, 20));
    EXPECT_TRUE (log.events.empty());
    EXPECT_EQ (bar.index, 1);
}

TEST_F (UiControls, FactoryFormsBuildBoundControls)
{
    const auto accent = juce::Colour (0xffff8800);
    auto bar = std::make_unique<ChoiceBar> (state, "mode", accent);
    // An empty string literal has to select the overload with a label, even when forwarded through
    // make_unique.
    auto labelless = std::make_unique<ChoiceBar> (state, "mode", "", accent);
    auto toggle = std::make_unique<Toggle> (state, "link", "Link", accent);
    auto knob = std::make_unique<Knob> (state, "pct", "Amount", false, accent, true);
    EXPECT_NE (bar->attachment, nullptr);
    EXPECT_TRUE (labelless->label.isEmpty());
    EXPECT_EQ (toggle->label, "Link");
    EXPECT_EQ (toggle->accent, accent);
    EXPECT_NE (knob->attachment, nullptr);
    EXPECT_TRUE (knob->compact);
    // The text is there straight after construction, from the default of 50, with no decimals or
    // sign, unlike the gain parameter's.
    EXPECT_EQ (knob->valueLabel.getText(), "50 %");
}
