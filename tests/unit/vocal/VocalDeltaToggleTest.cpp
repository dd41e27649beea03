// The Delta switch of the vocal panels: its label, colour and binding, seen through a click.
#include "modules/vocal/DeltaToggle.h"
#include "modules/vocal/ResonanceSuppressor.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;

TEST (VocalDeltaToggle, IsALabelledToggleBoundToTheGivenParameterInTheAccent)
{
    ResonanceSuppressor module ("res", "Resonance", 60.0f);
    uitest::ModuleHost host ({ &module });
    auto& state = host.state();
    const juce::Colour accent (0xffb45cffu);

    auto toggle = makeDeltaToggle (state, "res_delta", accent);
    ASSERT_NE (toggle, nullptr);
    EXPECT_EQ (toggle->label, "Delta");
    EXPECT_EQ (toggle->accent, accent);
    EXPECT_EQ (toggle->parameter, state.getParameter ("res_delta"));

    // A click inside flips exactly that parameter, as one gesture.
    toggle->setSize (110, 28);
    uitest::GestureLog log (*state.getParameter ("res_delta"));
    toggle->mouseUp (uitest::mouseAt (*toggle, 20.0f, 10.0f));
    EXPECT_GT (state.getRawParameterValue ("res_delta")->load(), 0.5f);
    EXPECT_TRUE (toggle->on);
    ASSERT_FALSE (log.events.empty());
    EXPECT_EQ (log.events.front().kind, 'b');
    EXPECT_EQ (log.events.back().kind, 'e');
    EXPECT_EQ (state.getRawParameterValue ("res_sc")->load(), 0.0f);
}
