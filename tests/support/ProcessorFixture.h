#pragma once

#include "PluginProcessor.h"
#include "support/VirtualMidiDevices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <sstream>
#include <thread>

/** Bytes of a MIDI message as "B7 14 7F", for readable assertions. */
inline std::string hexOf (const std::uint8_t* data, int size)
{
    std::ostringstream out;

    for (int i = 0; i < size; ++i)
        out << (i > 0 ? " " : "") << std::uppercase << std::hex << std::setw (2) << std::setfill ('0') << (int) data[i];

    return out.str();
}

inline std::string hexOf (const std::vector<std::uint8_t>& bytes)         { return hexOf (bytes.data(), (int) bytes.size()); }
inline std::string hexOf (const juce::MidiMessage& message)               { return hexOf (message.getRawData(), message.getRawDataSize()); }

/** A message from hex text, e.g. "96 3C 64". */
inline juce::MidiMessage midiFromHex (const juce::String& hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return juce::MidiMessage (bytes.getData(), (int) bytes.getSize());
}

/** The bytes of each recorded send, as hex. */
inline std::vector<std::string> hexesOf (const std::vector<VirtualMidiDevices::SentMessage>& sent)
{
    std::vector<std::string> result;

    for (const auto& message : sent)
        result.push_back (hexOf (message.bytes));

    return result;
}

/** Every event of a MIDI buffer as "sample: hex". */
inline std::vector<std::string> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<std::string> events;

    for (const auto metadata : buffer)
        events.push_back (std::to_string (metadata.samplePosition) + ": " + hexOf (metadata.data, metadata.numBytes));

    return events;
}

/** Waits, at most the timeout, until the condition holds; returns whether it did. */
template <typename Condition>
bool waitUntil (Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** A processor on virtual devices; every device problem fails the test. */
struct ProcessorFixture : ::testing::Test
{
    ProcessorFixture()
    {
        devices.setProblemHandler ([] (const std::string& problem) { ADD_FAILURE() << "MIDI device layer: " << problem; });
    }

    /** Lists one input "Keys" (in-1) and one output "Synth" (out-1) and binds the processor to both. */
    void bindKeysAndSynth()
    {
        devices.setInputs ({ { "Keys", "in-1" } });
        devices.setOutputs ({ { "Synth", "out-1" } });
        processor->setMidiInput ("Keys");
        processor->setMidiOutput ("Synth");
    }

    /** Runs one block with the given host MIDI and returns what the processor left in it. */
    std::vector<std::string> runBlock (juce::MidiBuffer hostMidi = {})
    {
        juce::AudioBuffer<float> audio (2, 64);
        audio.clear();
        processor->processBlock (audio, hostMidi);
        return eventsOf (hostMidi);
    }

    VirtualMidiDevices devices;
    std::unique_ptr<ZentrelProcessor> processor = std::make_unique<ZentrelProcessor> (devices);
};
