#pragma once

#include "PluginProcessor.h"

class ZentrelEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit ZentrelEditor (ZentrelProcessor&);
    ~ZentrelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    ZentrelProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZentrelEditor)
};
