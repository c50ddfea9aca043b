#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The framework's standard look-and-feel, drawing the text of labels, combo boxes and text
    buttons as JUCE 7 does, on every JUCE version the app builds against.

    On JUCE 7 this is juce::LookAndFeel_V4 unchanged. JUCE 8 differs in two ways that this
    undoes: its own controls measure their text with its "portable" metrics (JUCE 7 has only
    what JUCE 8 calls "legacy" metrics, which the fonts from FontFactory also use), and its
    renderer drops a glyph's baseline to the whole pixel above where JUCE 7 rounds to the
    nearest, so text whose baseline falls in the lower half of a pixel came out one pixel
    higher. A juce::Label takes its own font when it is built, before any look-and-feel is set:
    give labels a font from FontFactory.
*/
class LegacyTextLookAndFeel : public juce::LookAndFeel_V4
{
public:
#if JUCE_MAJOR_VERSION >= 8
    juce::TypefaceMetricsKind getDefaultMetricsKind() const override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
#endif
};
