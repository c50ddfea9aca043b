// Loads a built VST3 bundle through JUCE's own VST3 hosting, as a host or a validator does,
// and checks what a user of the plugin relies on: notes come back with their controllers at
// their sample positions (a VST3 has no controller event: they travel as legacy MIDI CC output
// events), and the state the host saves restores the settings.
//
// The bundle is the built VST3 (ZENTREL_VST3_UNDER_TEST names another). Earlier builds shipped
// the framework's VST3 wrapper in its place, so the VST3 must look to a host as that one did: the
// same class, the same parameters with the same IDs, names, steps and value texts
// (tests/vst3/framework-parameters.txt), and the states that one saved
// (tests/vst3/framework-states/) restored and saved again byte for byte. Both were captured from
// the framework's VST3 (FORMATS Standalone VST3) of a Release build with JUCE 7.0.5 on Debian 12,
// before that wrapper stopped being built.

#include "engine/StateCodec.h"
#include "support/ScriptedOscStream.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <sstream>

namespace
{
juce::String bundleUnderTest()
{
    const auto* chosen = std::getenv ("ZENTREL_VST3_UNDER_TEST");
    return chosen != nullptr && *chosen != 0 ? juce::String (chosen) : juce::String (ZENTREL_VST3_BUNDLE);
}

std::string lineOf (int position, const juce::uint8* data, int size)
{
    std::ostringstream out;
    out << position << ":";

    for (int i = 0; i < size; ++i)
        out << " " << std::uppercase << std::hex << std::setw (2) << std::setfill ('0') << (int) data[i];

    return out.str();
}

std::vector<std::string> linesOf (const juce::MidiBuffer& buffer)
{
    std::vector<std::string> lines;

    for (const auto metadata : buffer)
        lines.push_back (lineOf (metadata.samplePosition, metadata.data, metadata.numBytes));

    return lines;
}

struct Vst3Hosting : ::testing::Test
{
    void SetUp() override
    {
        format.findAllTypesForFile (types, bundleUnderTest());
        ASSERT_EQ (types.size(), 1) << "one plugin in " << bundleUnderTest();
    }

    std::unique_ptr<juce::AudioPluginInstance> load (int blockSize)
    {
        return loadFrom (*types[0], blockSize);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadFrom (const juce::PluginDescription& description, int blockSize)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;

        if (instance != nullptr)
            instance->prepareToPlay (48000.0, blockSize);

        return instance;
    }

    /** The component state inside the host's saved state: the plugin's own block (the wrapper
        may add its private data after it). */
    static juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock saved;
        instance.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

        juce::MemoryBlock component;

        if (xml != nullptr)
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    /** A host state carrying the given block as the plugin's component state. */
    static juce::MemoryBlock hostStateWith (const juce::MemoryBlock& block)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
        juce::MemoryBlock destination;
        juce::AudioProcessor::copyXmlToBinary (state, destination);
        return destination;
    }

    static bool startsWith (const juce::MemoryBlock& block, const juce::MemoryBlock& prefix)
    {
        return block.getSize() >= prefix.getSize() && std::memcmp (block.getData(), prefix.getData(), prefix.getSize()) == 0;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};
} // namespace

TEST_F (Vst3Hosting, DescribesAMidiEffect)
{
    EXPECT_EQ (types[0]->name, "Zentrel");
    EXPECT_EQ (types[0]->manufacturerName, "Brivane");
    EXPECT_FALSE (types[0]->isInstrument);
}

TEST_F (Vst3Hosting, NotesComeBackWithTheirControllersAtTheirSamplePositionsInBlocksOfEverySize)
{
    const auto seed = std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    for (const auto blockSize : { 16, 128, 480, 1024 })
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        auto instance = load (blockSize);
        ASSERT_NE (instance, nullptr);

        juce::AudioBuffer<float> audio (juce::jmax (2, instance->getTotalNumOutputChannels()), blockSize);
        std::array<bool, 12> lit {};
        int notes = 0, controllers = 0;

        while (notes < 300)
        {
            juce::MidiBuffer midi;
            std::vector<std::string> wanted;
            std::vector<int> positions ((size_t) std::uniform_int_distribution<int> (0, 6) (random));

            for (auto& position : positions)
                position = std::uniform_int_distribution<int> (0, blockSize - 1) (random);

            std::sort (positions.begin(), positions.end());

            for (const auto position : positions)
            {
                const auto channel = std::uniform_int_distribution<int> (1, 16) (random);
                const auto note = std::uniform_int_distribution<int> (48, 72) (random);
                const auto isOn = std::uniform_int_distribution<int> (0, 2) (random) != 0;
                const auto message = isOn ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) 127)
                                          : juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
                midi.addEvent (message, position);
                ++notes;

                // A new instance follows every channel and sends on channel 8 from controller 20.
                wanted.push_back (lineOf (position, message.getRawData(), message.getRawDataSize()));

                if (lit[(size_t) (note % 12)] != isOn)
                {
                    lit[(size_t) (note % 12)] = isOn;
                    const auto controller = juce::MidiMessage::controllerEvent (8, 20 + note % 12, isOn ? 127 : 0);
                    wanted.push_back (lineOf (position, controller.getRawData(), controller.getRawDataSize()));
                    ++controllers;
                }
            }

            audio.clear();
            instance->processBlock (audio, midi);
            ASSERT_EQ (linesOf (midi), wanted);
        }

        EXPECT_GT (controllers, 50) << "controllers did come back through the host";
        instance->releaseResources();
    }
}

TEST_F (Vst3Hosting, TheSavedStateIsThePluginsBlockAndRestoresItsSettings)
{
    auto first = load (256);
    ASSERT_NE (first, nullptr);

    ZentrelSettings defaults;
    defaults.playingModes.anyChannel = true;
    EXPECT_TRUE (startsWith (componentStateOf (*first), StateCodec::write (defaults)))
        << "a new instance saves the app's block with any-channel on";

    // Settings restored from a saved state: channel 3 only, sent on channel 2 from controller 40.
    ZentrelSettings settings;
    settings.inputChannel = 3;
    settings.outputChannel = 2;
    settings.baseCC = 40;
    const auto block = StateCodec::write (settings);

    auto second = load (256);
    ASSERT_NE (second, nullptr);
    const auto hostState = hostStateWith (block);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());
    EXPECT_TRUE (startsWith (componentStateOf (*second), block));

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 10);
    midi.addEvent (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 127), 20);
    second->processBlock (audio, midi);
    EXPECT_EQ (linesOf (midi), (std::vector<std::string> { "10: 90 3C 7F", "20: 92 3E 7F", "20: B1 2A 7F" }));

    // Saved again and restored into a third instance, it is the same.
    juce::MemoryBlock saved;
    second->getStateInformation (saved);
    auto third = load (256);
    ASSERT_NE (third, nullptr);
    third->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (startsWith (componentStateOf (*third), block));

    // A state the plugin cannot read changes nothing.
    const auto garbage = hostStateWith (juce::MemoryBlock ("hello", 5));
    third->setStateInformation (garbage.getData(), (int) garbage.getSize());
    EXPECT_TRUE (startsWith (componentStateOf (*third), block));
}

TEST_F (Vst3Hosting, ListsTheSevenParametersWithTheirTextsAndNoAudio)
{
    auto instance = load (256);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getTotalNumInputChannels(), 0) << "a MIDI effect: no audio in";
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 0) << "a MIDI effect: no audio out";

    // The settings a user sets, automatable, with the texts a generic view shows; the host adds
    // its bypass. (The framework's emulated controller parameters, which carry controller input
    // such as All Notes Off, are not automatable and so not listed by hosts.)
    struct Expected
    {
        const char* name;
        const char* text;
        int numSteps;
    };

    const Expected expected[] = {
        { "Input channel", "Ch 7", 16 },     { "Any input channel", "On", 2 }, { "Output channel", "Ch 8", 16 },
        { "Base CC", "CC 20", 117 },         { "Count held notes", "Off", 2 }, { "Obey All Notes Off", "Off", 2 },
        { "Tap", "Off", 2 },
    };

    std::vector<juce::AudioProcessorParameter*> automatable;

    for (auto* parameter : instance->getParameters())
        if (parameter->isAutomatable())
            automatable.push_back (parameter);

    ASSERT_EQ (automatable.size(), std::size (expected) + 1) << "the seven settings and the bypass";

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (automatable[i]->getName (100), expected[i].name);
        EXPECT_EQ (automatable[i]->getCurrentValueAsText(), expected[i].text);
        EXPECT_EQ (automatable[i]->getNumSteps(), expected[i].numSteps);
    }

    EXPECT_TRUE (automatable.back()->getName (100).containsIgnoreCase ("bypass"));
}

TEST_F (Vst3Hosting, AParameterTheHostSetsChangesTheControllersFromTheNextBlockAndIsSaved)
{
    auto instance = load (256);
    ASSERT_NE (instance, nullptr);

    const auto find = [&] (const juce::String& name) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    };

    auto* base = find ("Base CC");
    auto* output = find ("Output channel");
    ASSERT_TRUE (base != nullptr && output != nullptr);

    juce::AudioBuffer<float> audio (0, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 10);
    instance->processBlock (audio, midi);
    EXPECT_EQ (linesOf (midi), (std::vector<std::string> { "10: 90 3C 7F", "10: B7 14 7F" }));

    // Out of range on purpose: the plugin limits it to its highest value.
    base->setValueNotifyingHost (40.0f / 116.0f);
    output->setValueNotifyingHost (1.5f);
    EXPECT_EQ (base->getCurrentValueAsText(), "CC 40");
    EXPECT_EQ (output->getCurrentValueAsText(), "Ch 16");

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127), 30);
    instance->processBlock (audio, midi);
    EXPECT_EQ (linesOf (midi), (std::vector<std::string> { "30: 90 3E 7F", "30: BF 2A 7F" }));

    ZentrelSettings settings;
    settings.outputChannel = 16;
    settings.baseCC = 40;
    settings.playingModes.anyChannel = true;
    EXPECT_TRUE (startsWith (componentStateOf (*instance), StateCodec::write (settings))) << "the state holds the parameters";
}

TEST_F (Vst3Hosting, AStateWithAnOscTargetSendsTheHostNotesSwitchesAsOsc)
{
    LoopbackSocket receiver;
    ZentrelSettings settings;
    settings.playingModes.anyChannel = true;
    settings.oscTarget = "127.0.0.1:" + juce::String (receiver.port);
    settings.oscPrefix = "/daw";
    const auto hostState = hostStateWith (StateCodec::write (settings));

    auto instance = load (128);
    ASSERT_NE (instance, nullptr);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());

    // The scripted notes over their blocks, on the audio thread's path.
    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;

    for (int block = 0; block < ScriptedOscStream::numBlocks; ++block)
    {
        midi.clear();

        for (const auto& note : ScriptedOscStream::notes())
            if (note.block == block)
                midi.addEvent (note.bytes.data(), (int) note.bytes.size(), note.frame);

        instance->processBlock (audio, midi);
    }

    EXPECT_EQ (linesOf (midi), (std::vector<std::string> { "5: 80 40 00", "5: B7 18 00" })) << "the controllers as without OSC";

    const auto expected = ScriptedOscStream::expectedMessages ("/daw");
    EXPECT_EQ (ScriptedOscStream::receive (receiver, expected.size()), expected) << "exactly these, nothing more";
}

//==============================================================================
namespace
{
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

/** States the framework's VST3 saved, kept as the host hands them to the component. */
struct FrameworkState
{
    const char* file;
    const char* what;
};

const FrameworkState frameworkStates[] {
    { "new-instance.state", "a new instance" },
    { "settings.state", "channel 3 only, sent on channel 2 from controller 40, every mode but any-channel on, device names" },
    { "bypassed.state", "a new instance the host bypassed" },
};

juce::File frameworkStateFolder()
{
    return juce::File (ZENTREL_TESTS_SOURCE_DIR).getChildFile ("vst3/framework-states");
}

} // namespace

TEST_F (Vst3Hosting, RestoresTheStatesTheFrameworksVst3SavedAndSavesThemAgainByteForByte)
{
    for (const auto& state : frameworkStates)
    {
        SCOPED_TRACE (std::string (state.file) + ": " + state.what);
        juce::MemoryBlock saved;
        ASSERT_TRUE (frameworkStateFolder().getChildFile (state.file).loadFileAsData (saved));

        auto instance = load (256);
        ASSERT_NE (instance, nullptr);
        const auto hostState = hostStateWith (saved);
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        EXPECT_EQ (componentStateOf (*instance), saved) << "saved again as the framework's VST3 saved it";

        // And it plays as it says.
        juce::AudioBuffer<float> audio (0, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 10);
        midi.addEvent (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 127), 20);
        instance->processBlock (audio, midi);

        const std::map<std::string, std::vector<std::string>> played {
            { "new-instance.state", { "10: 90 3C 7F", "10: B7 14 7F", "20: 92 3E 7F", "20: B7 16 7F" } },
            { "settings.state", { "10: 90 3C 7F", "20: 92 3E 7F", "20: B1 2A 7F" } },
            { "bypassed.state", { "10: 90 3C 7F", "20: 92 3E 7F" } },
        };
        EXPECT_EQ (linesOf (midi), played.at (state.file));
    }
}

TEST_F (Vst3Hosting, AllNotesOffAndAllSoundOffFromTheHostTurnTheLitClassesOff)
{
    // The host's controllers reach a VST3 only through the parameters it maps them to (this
    // host hands those at the block's start).
    struct Case
    {
        int controller;
        bool obeying;
        std::vector<std::string> expected;
    };

    const Case cases[] {
        { 123, true,  { "0: B0 7B 00", "0: B7 14 00", "0: B7 18 00" } },
        { 120, true,  { "0: B0 78 00", "0: B7 14 00", "0: B7 18 00" } },
        { 123, false, { "0: B0 7B 00" } },
        { 7,   true,  { "0: B0 07 00" } }, // passed on, as every host controller
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("controller " + std::to_string (c.controller) + (c.obeying ? ", obeying" : ", not obeying"));
        auto instance = load (128);
        ASSERT_NE (instance, nullptr);

        auto* obey = parameterNamed (*instance, "Obey All Notes Off");
        ASSERT_NE (obey, nullptr);
        obey->setValueNotifyingHost (c.obeying ? 1.0f : 0.0f);

        juce::AudioBuffer<float> audio (0, 128);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
        instance->processBlock (audio, midi);

        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1, c.controller, 0), 0);
        instance->processBlock (audio, midi);

        EXPECT_EQ (linesOf (midi), c.expected);
    }
}

namespace
{
std::string numberText (double value)
{
    std::ostringstream out;
    out << std::setprecision (6) << value;
    return out.str();
}

/** What a host knows of the plugin's class and of each parameter it lists for automation, one
    line each: ID, name, steps, default and current value, and the value texts across the range
    with the value each text reads back as. */
std::vector<std::string> describedAsAHostSeesIt (const juce::PluginDescription& type, juce::AudioPluginInstance& instance)
{
    std::vector<std::string> lines;
    lines.push_back ("class " + juce::String::toHexString (type.uniqueId).toStdString() + " "
                     + juce::String::toHexString (type.deprecatedUid).toStdString() + " " + type.category.toStdString()
                     + " " + type.version.toStdString());

    for (auto* parameter : instance.getParameters())
    {
        if (! parameter->isAutomatable())
            continue;

        std::ostringstream line;
        line << dynamic_cast<juce::HostedAudioProcessorParameter&> (*parameter).getParameterID() << " | "
             << parameter->getName (100) << " | steps " << parameter->getNumSteps() << " | default "
             << numberText (parameter->getDefaultValue()) << " | value " << numberText (parameter->getValue());

        for (const auto value : { 0.0f, 0.1f, 0.5f, 0.77f, 1.0f })
        {
            const auto text = parameter->getText (value, 100);
            line << " | " << numberText (value) << ": " << text << " -> " << numberText (parameter->getValueForText (text));
        }

        lines.push_back (line.str());
    }

    return lines;
}
} // namespace

TEST_F (Vst3Hosting, ListsTheFrameworksParametersWithTheirIdsSoSavedAutomationApplies)
{
    juce::StringArray recorded;
    recorded.addLines (juce::File (ZENTREL_TESTS_SOURCE_DIR).getChildFile ("vst3/framework-parameters.txt").loadFileAsString());
    recorded.removeEmptyStrings();
    std::vector<std::string> expected;

    for (const auto& line : recorded)
        expected.push_back (line.toStdString());

    auto instance = load (256);
    ASSERT_NE (instance, nullptr);

    // The same class ID is the same plugin to a host; the same parameter IDs let saved
    // automation apply.
    const auto described = describedAsAHostSeesIt (*types[0], *instance);
    std::string describedText;

    for (const auto& line : described)
        describedText += line + "\n";

    EXPECT_EQ (described, expected) << "as the framework's VST3 described itself (tests/vst3/framework-parameters.txt); "
                                       "this one describes itself as:\n"
                                    << describedText;
}
