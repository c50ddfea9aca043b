/*
 * Pins down what a processor answers before anything is bound, which bus layouts it accepts, and
 * what plain assignments to its settings leave alone. The tests call the fixture's processor
 * directly and watch two outlets: the events that come out of a block and the log kept by the
 * devices. Silence on both is often the expected result, so a test that has caused controllers
 * first drains them with a block.
 */
#include "support/ProcessorFixture.h"

#include <limits>

using Processor = ProcessorFixture;

TEST_F (Processor, FreshProcessorHasItsIdentityAndInitialValues)
{
    EXPECT_EQ (processor->getName(), "Zentrel");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_TRUE (processor->producesMidi());
    EXPECT_TRUE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    EXPECT_EQ (processor->inputChannel.load(), 7);
    EXPECT_EQ (processor->outputChannel.load(), 8);
    EXPECT_EQ (processor->baseCC.load(), 20);
    EXPECT_TRUE (processor->midiInputName.isEmpty());
    EXPECT_TRUE (processor->midiOutputName.isEmpty());

    for (int pitchClass = 0; pitchClass < ZentrelProcessor::numPitchClasses; ++pitchClass)
        EXPECT_FALSE (processor->pitchClassActive[(size_t) pitchClass].load()) << "pitch class " << pitchClass;

    EXPECT_TRUE (runBlock().empty()) << "a fresh processor has nothing queued";
    EXPECT_TRUE (devices.events().empty()) << "construction must not list, open or touch any device";
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    // Destruction is part of the check, so the processor goes here, while the device log can still
    // be read, and not in the fixture's teardown.
    processor.reset();
    EXPECT_TRUE (devices.events().empty()) << "destroying a processor that bound nothing touches no device";
}

TEST_F (Processor, ProgramCallsChangeNothing)
{
    // Indices above and below the single program 0 are both tried; the current program must stay 0
    // after either.
    processor->setCurrentProgram (3);
    processor->setCurrentProgram (-1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    processor->changeProgramName (0, "Lead");
    // Index 0 was just renamed and must still come back empty; the others lie outside the single
    // program.
    for (const auto index : { 0, 1, -1, 1000 })
        EXPECT_TRUE (processor->getProgramName (index).isEmpty()) << "program name of index " << index;
}

TEST_F (Processor, BusLayoutRuleLooksOnlyAtTheMainBuses)
{
    using Set = juce::AudioChannelSet;
    // An empty list stands for having no bus at all, which is a different layout from having one
    // bus that is disabled.
    const auto none = std::vector<Set> {};

    struct Case
    {
        const char* what;
        std::vector<Set> inputs, outputs;
        bool accepted;
    };

    // The accepted rows share one rule: the first input and first output are both mono or both
    // stereo. Matching sets are not enough, as 5.1 on both sides is refused. The rows with extra
    // buses show that later entries neither spoil a good main pair nor rescue a bad one:
    // mono/stereo stays refused even with a stereo second input.
    const Case cases[] = {
        { "stereo in, stereo out",                   { Set::stereo() },   { Set::stereo() },   true },
        { "mono in, mono out",                       { Set::mono() },     { Set::mono() },     true },
        { "mono in, stereo out",                     { Set::mono() },     { Set::stereo() },   false },
        { "stereo in, mono out",                     { Set::stereo() },   { Set::mono() },     false },
        { "disabled in, stereo out",                 { Set::disabled() }, { Set::stereo() },   false },
        { "no input bus, stereo out",                none,                { Set::stereo() },   false },
        { "no input bus, mono out",                  none,                { Set::mono() },     false },
        { "stereo in, disabled out",                 { Set::stereo() },   { Set::disabled() }, false },
        { "disabled in, disabled out",               { Set::disabled() }, { Set::disabled() }, false },
        { "stereo in, no output bus",                { Set::stereo() },   none,                false },
        { "no buses at all",                         none,                none,                false },
        { "5.1 in, 5.1 out",                         { Set::create5point1() }, { Set::create5point1() }, false },
        { "extra mono input after stereo/stereo",    { Set::stereo(), Set::mono() }, { Set::stereo() }, true },
        { "extra 5.1 output after mono/mono",        { Set::mono() }, { Set::mono(), Set::create5point1() }, true },
        { "extra disabled buses after stereo/stereo", { Set::stereo(), Set::disabled() }, { Set::stereo(), Set::disabled() }, true },
        { "extra stereo input after mono/stereo",    { Set::mono(), Set::stereo() }, { Set::stereo() }, false },
        { "extra stereo output after disabled output", { Set::stereo() }, { Set::disabled(), Set::stereo() }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;
        // Order matters here, because JUCE takes the first entry of each array as the main bus.
        layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.accepted);
    }
}

TEST_F (Processor, AssigningSettingsSendsNothingAndKeepsFlags)
{
    // Binding comes first so that an unwanted send would have an output device to reach and be
    // counted.
    bindKeysAndSynth();

    // Pitch classes 0 and 4 on, the rest off.
    ASSERT_TRUE (devices.playAndWait ("in-1", { midiFromHex ("96 3C 64"), midiFromHex ("96 40 64") }));
    // This block takes the two controllers caused by the notes (3C is 60, class 0; 40 is 64, class
    // 4). Left in the queue, they would make the empty-block checks below fail.
    ASSERT_EQ (runBlock().size(), 2u);
    const auto sendsBefore = devices.allSent().size();

    // The list mixes ordinary values with zero, negatives and both ends of the int range, since
    // the assignment itself must stay silent whatever the number is.
    for (const auto value : { 0, 1, 3, 16, 17, 119, 127, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (value);
        processor->inputChannel = value;
        processor->outputChannel = value;
        processor->baseCC = value;

        // The total is compared with the count from before the loop, so a send caused by an
        // earlier value would still be noticed.
        EXPECT_EQ (devices.allSent().size(), sendsBefore);
        EXPECT_TRUE (runBlock().empty());

        for (int pitchClass = 0; pitchClass < ZentrelProcessor::numPitchClasses; ++pitchClass)
            EXPECT_EQ (processor->pitchClassActive[(size_t) pitchClass].load(), pitchClass == 0 || pitchClass == 4)
                << "pitch class " << pitchClass;
    }
}
