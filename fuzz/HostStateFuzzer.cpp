// A host's saved state, any bytes, into a plugin-hosted processor's setStateInformation, twice:
// into a new instance (the plugin's defaults: any input channel on, output channel 8, base CC 20,
// nothing bound) and into one with other settings and modes, an input bound and an output
// remembered. The load is checked against StateModel.h's reading, as for the app's state: an
// unreadable block changes nothing, a readable one gives what the model reads. Then the round
// trip: getStateInformation must write exactly the settings the processor has (the five settings,
// an attribute with 1 for each mode that is on, then the OSC target, prefix, resend period and
// chord display where they are not the defaults, and nothing else), and that block must load
// into a new instance to the same settings and bindings and save again to the same bytes.

#include "StateModel.h"
#include "osc/OscTarget.h"

namespace
{
juce::MemoryBlock savedBy (ZentrelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The saved block's document must name exactly the processor's settings, in order. */
void checkSavedBlock (const juce::MemoryBlock& block, const Settings& settings, const ZentrelProcessor& processor)
{
    const auto text = textOfBlock (static_cast<const std::uint8_t*> (block.getData()), block.getSize());
    fuzzCheck (text.has_value(), "a saved block has no envelope of ours");
    fuzzCheck (block.getSize() == 8 + text->size() + 1, "a saved block is not its text and a zero byte");

    const auto xml = parse (*text);
    fuzzCheck (xml != nullptr && xml->hasTagName ("ZentrelState"), "a saved block is not a ZentrelState document");

    std::vector<std::pair<juce::String, juce::String>> expected {
        { "midiInput", settings.rememberedInput }, { "midiOutput", settings.rememberedOutput },
        { "inputChannel", juce::String (settings.inputChannel) }, { "outputChannel", juce::String (settings.outputChannel) },
        { "baseCC", juce::String (settings.baseCC) } };

    auto modes = settings.modes;
    const auto flags = modeFlags (modes);

    for (size_t i = 0; i < flags.size(); ++i)
        if (*flags[i])
            expected.push_back ({ modeNames[i], "1" });

    // The lights and visuals settings a restored block may carry, as the processor took them.
    if (processor.getOscTarget().isNotEmpty())
        expected.push_back ({ "oscTarget", processor.getOscTarget() });

    if (processor.getOscPrefix() != juce::String (OscAddressPrefix::standard.data()))
        expected.push_back ({ "oscPrefix", processor.getOscPrefix() });

    if (processor.getResendPeriod() != 0)
        expected.push_back ({ "resendEveryMs", juce::String (processor.getResendPeriod()) });

    if (processor.isShowingChord())
        expected.push_back ({ "showChord", "1" });

    fuzzCheck (xml->getNumAttributes() == (int) expected.size(),
               [&] { return "a saved block has " + std::to_string (xml->getNumAttributes()) + " attributes for " + settings.describe(); });

    for (size_t i = 0; i < expected.size(); ++i)
        fuzzCheck (xml->getAttributeName ((int) i) == expected[i].first && xml->getAttributeValue ((int) i) == expected[i].second,
                   [&]
                   {
                       return "saved attribute " + xml->getAttributeName ((int) i).toStdString() + "=\""
                            + xml->getAttributeValue ((int) i).toStdString() + "\", expected " + expected[i].first.toStdString()
                            + "=\"" + expected[i].second.toStdString() + "\"";
                   });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Never destroyed, like the note fuzzer's: see there.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    InlineMidiDevices devices;
    listStateDevices (devices);

    for (const auto fresh : { true, false })
    {
        ZentrelProcessor processor (devices, ZentrelProcessor::Hosting::plugin);

        if (fresh)
        {
            PlayingModes defaults;
            defaults.anyChannel = true;
            fuzzCheck (Settings::of (processor) == Settings { {}, {}, {}, {}, 7, 8, 20, defaults },
                       [&] { return "a new plugin has " + Settings::of (processor).describe(); });
        }
        else
        {
            // The output remembered but not bound: a bound one runs the output sender thread,
            // which a loaded machine may take milliseconds to schedule. A block that names an
            // output binds it all the same.
            processor.setMidiInput ("Keys");
            processor.setMidiOutput ("Broken");
            processor.inputChannel = 3;
            processor.outputChannel = -40;
            processor.baseCC = 1000;
            processor.setPlayingModes ({ true, false, true, false });
        }

        const auto changed = loadAndCheck (processor, devices, data, size);

        const auto settings = Settings::of (processor);
        const auto saved = savedBy (processor);
        checkSavedBlock (saved, settings, processor);

        // An instance the block left alone saves the same block every time: its round trip is
        // checked once, that of every block that changed something each time.
        static bool unchangedRoundTripDone[2] {};
        auto& roundTripDone = unchangedRoundTripDone[fresh ? 0 : 1];

        if (changed || ! roundTripDone)
        {
            roundTripDone = roundTripDone || ! changed;
            ZentrelProcessor other (devices, ZentrelProcessor::Hosting::plugin);
            loadAndCheck (other, devices, static_cast<const std::uint8_t*> (saved.getData()), saved.getSize());
            // Numbers set beyond the parameters' ranges (not through them) are saved as they
            // are and come back limited.
            const auto limited = limitedToPluginRanges (settings);
            fuzzCheck (Settings::of (other) == limited,
                       [&] { return "the saved block loads to " + Settings::of (other).describe() + ", saved from " + settings.describe(); });
            fuzzCheck (! (limited == settings) || savedBy (other) == saved, "the saved block, loaded and saved again, changed");
        }

        // Loading sends nothing and queues nothing.
        juce::AudioBuffer<float> audio (2, 16);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        fuzzCheck (midi.isEmpty(), "loading queued a message");
    }

    fuzzCheck (devices.allSent().empty(), "loading sent a message");
    fuzzCheck (devices.problems().empty() && devices.livePorts() == 0, "device layer problem or port left open");
    return 0;
}
