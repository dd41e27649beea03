#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zt::ui
{
// The fixed colours of the interface. Every editor and panel uses them by name.
struct Palette
{
    static inline const juce::Colour background { 0xff0a0b0du }; // window, meter and history backgrounds
    static inline const juce::Colour surface    { 0xff1e2126u }; // bodies of menus, boxes, buttons, toggles, bars
    static inline const juce::Colour raised     { 0xff2b2f36u }; // highlighted item, pressed button, slider track
    static inline const juce::Colour outline    { 0xff30343bu }; // outlines and grid lines
    static inline const juce::Colour textDim    { 0xff9a9ea8u }; // secondary text
    static inline const juce::Colour text       { 0xfff3f4f7u }; // primary text, pointers, thumbs
    static inline const juce::Colour accent     { 0xff3d6bffu }; // default accent
    static inline const juce::Colour meter      { 0xff7fa2ffu }; // needle and input meters
    static inline const juce::Colour alert      { 0xffff3b30u }; // over-level marks
    static inline const juce::Colour ink        { 0xff111214u }; // text on a bright accent fill
    static inline const juce::Colour cream      { 0xfff4f4f1u }; // heritage pointer, needle scale
};
} // namespace zt::ui
