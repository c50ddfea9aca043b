#pragma once

#include "PluginProcessor.h"
#include "ProcessorEditorModel.h"
#include "SwitchPanel.h"

/** The processor's window in the app and in the framework's plugin formats: the switch panel
    over the processor's model, filling the window. Message thread.
*/
class ZentrelEditor : public juce::AudioProcessorEditor
{
public:
    explicit ZentrelEditor (ZentrelProcessor&);
    ~ZentrelEditor() override;

    void resized() override;

    SwitchPanel& getPanel() noexcept                                 { return panel; }

private:
    // Declared before the panel, so it outlives it.
    ProcessorEditorModel model;
    SwitchPanel panel { model };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelEditor)
};
