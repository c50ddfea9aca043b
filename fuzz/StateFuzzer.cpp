// Feeds arbitrary bytes to ZentrelProcessor::setStateInformation and checks the outcome against
// StateModel.h's reading of the block (the envelope, the attributes by exact name, the integer
// conversion and the binding by name): a block that is not valid must leave the processor
// exactly as it was; a valid one must give exactly the settings and bindings it names.

#include "StateModel.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Never destroyed, like the note fuzzer's: see there.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    InlineMidiDevices devices;
    listStateDevices (devices);

    {
        ZentrelProcessor processor (devices);
        processor.setMidiInput ("Keys");
        processor.setMidiOutput ("Synth");
        processor.inputChannel = 3;
        processor.outputChannel = -40;
        processor.baseCC = 1000;
        processor.pitchClassActive[4] = true;

        loadAndCheck (processor, devices, data, size);

        // Loading never touches the flags or the queue.
        for (size_t i = 0; i < processor.pitchClassActive.size(); ++i)
            fuzzCheck (processor.pitchClassActive[i].load() == (i == 4), "loading changed a pitch-class flag");

        juce::AudioBuffer<float> audio (2, 16);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        fuzzCheck (midi.isEmpty(), "loading queued a message");
        fuzzCheck (devices.allSent().empty(), "loading sent a message");
    }

    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
