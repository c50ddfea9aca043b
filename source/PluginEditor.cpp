#include "PluginEditor.h"

ZentrelEditor::ZentrelEditor (ZentrelProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (500, 400);
    startTimer (100);
}

ZentrelEditor::~ZentrelEditor()
{
    stopTimer();
}

void ZentrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1a1a));
}

void ZentrelEditor::resized()
{
}

void ZentrelEditor::timerCallback()
{
}
