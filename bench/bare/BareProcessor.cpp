/*
 * A processor that does no work of its own, with a fixed-size black editor. JUCE's wrapper calls
 * createPluginFilter for the processor, then asks that for its editor; blocks pass through with
 * audio and MIDI untouched.
 */
#include <juce_audio_processors/juce_audio_processors.h>

// The least a JUCE standalone MIDI effect can be: the yardstick for the app's start-up time,
// memory and idle CPU.
namespace
{
class BareEditor final : public juce::AudioProcessorEditor
{
public:
    // The size is set in the constructor because JUCE expects an editor to have one by the time it
    // is created.
    explicit BareEditor (juce::AudioProcessor& p) : AudioProcessorEditor (p) { setSize (500, 400); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareEditor)
};

class BareProcessor final : public juce::AudioProcessor
{
public:
    BareProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override                      { return "ZentrelBare"; }
    void prepareToPlay (double, int) override                        {}
    void releaseResources() override                                 {}
    // JUCE hands input and output over in the same buffers, so an empty body leaves the incoming
    // audio and MIDI in place as the output.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override                     { return 0.0; }
    bool acceptsMidi() const override                                { return true; }
    bool producesMidi() const override                               { return true; }
    bool isMidiEffect() const override                               { return true; }
    // The caller takes ownership of the editor, which refers to this processor and so must be
    // deleted before it.
    juce::AudioProcessorEditor* createEditor() override              { return new BareEditor (*this); }
    bool hasEditor() const override                                  { return true; }
    // One program rather than none, since some hosts cope badly with zero.
    int getNumPrograms() override                                    { return 1; }
    int getCurrentProgram() override                                 { return 0; }
    void setCurrentProgram (int) override                            {}
    const juce::String getProgramName (int) override                 { return {}; }
    void changeProgramName (int, const juce::String&) override       {}
    // Writes nothing, so there is no state to restore in the next call.
    void getStateInformation (juce::MemoryBlock&) override           {}
    void setStateInformation (const void*, int) override             {}

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareProcessor)
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Ownership passes to the wrapper that called this.
    return new BareProcessor();
}
