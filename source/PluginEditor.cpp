/*
 * Sizes the editor window to the switch panel's dimensions and keeps the panel filling it.
 */
#include "PluginEditor.h"

ZentrelEditor::ZentrelEditor (ZentrelProcessor& p)
    : AudioProcessorEditor (p),
      model (p)
{
    addAndMakeVisible (panel);
    setSize (SwitchPanel::width, SwitchPanel::height);
}

ZentrelEditor::~ZentrelEditor() = default;

void ZentrelEditor::resized()
{
    panel.setBounds (getLocalBounds());
}
