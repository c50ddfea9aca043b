#pragma once

// A reading of the state block written from its layout: the envelope, the attributes by exact
// name, the integer conversion and the binding by name, for the fuzz targets that load state
// (the app's and a plugin's), with the device rows it binds against.

#include "FuzzCheck.h"
#include "InlineMidiDevices.h"
#include "PluginProcessor.h"
#include "engine/StateCodec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

inline constexpr std::uint32_t stateMagic = 0x21324356;

inline std::uint32_t littleEndian32 (const std::uint8_t* bytes)
{
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
         | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
}

/** The XML text a block carries, or nothing if its envelope is not one of ours. */
inline std::optional<std::string> textOfBlock (const std::uint8_t* data, size_t size)
{
    if (size <= 8 || littleEndian32 (data) != stateMagic)
        return std::nullopt;

    const auto length = (std::int32_t) littleEndian32 (data + 4);

    if (length <= 0)
        return std::nullopt;

    const auto available = std::min ((size_t) length, size - 8);
    const auto* text = reinterpret_cast<const char*> (data + 8);
    return std::string (text, strnlen (text, available)); // a zero byte ends the text
}

/** Leading white space, an optional sign, then decimal digits up to the first other character;
    no digits give 0; values past the 32-bit range give the nearest 32-bit value. */
inline std::int32_t integerOf (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    double value = 0; // exact for every digit count that matters before the clamp below

    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min (value * 10 + (*p - '0'), 1e12);

    value = negative ? -value : value;
    return (std::int32_t) std::clamp (value, (double) std::numeric_limits<std::int32_t>::min(),
                                      (double) std::numeric_limits<std::int32_t>::max());
}

/** True for texts the processor may refuse before parsing, so as not to hand JUCE's XML parser
    something that crashes or stalls it: a markup declaration, more '<' than a document of ours
    nests, an '&' with no ';' soon after, or bytes that are not UTF-8. Deliberately wider than
    the processor's own screen: a text outside this set must load if JUCE parses it. */
inline bool mayBeRefusedUnparsed (const std::string& text)
{
    if (std::count (text.begin(), text.end(), '<') > 32)
        return true;

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '<' && i + 2 < text.size() && text[i + 1] == '!' && std::isalpha ((unsigned char) text[i + 2]))
            return true;

        // A processing instruction past the start (one inside an element hangs the parser).
        if (text[i] == '<' && i > 0 && i + 1 < text.size() && text[i + 1] == '?')
            return true;

        if (text[i] == '&' && text.substr (i + 1, 8).find (';') == std::string::npos)
            return true;

        // Only the predefined entities and references to characters XML allows pass (the parser
        // can read past what it makes of any other reference).
        if (text[i] == '&')
        {
            const auto end = text.find (';', i + 1);
            const auto name = text.substr (i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            const auto hex = name.size() > 1 && name[0] == '#' && name[1] == 'x';
            const auto digits = name.size() > 0 && name[0] == '#' ? name.substr (hex ? 2 : 1) : std::string();
            unsigned long long value = 0;
            bool number = ! digits.empty() && digits.size() <= 8;

            for (const auto c : digits)
                number = number && (hex ? std::isxdigit ((unsigned char) c) != 0 : std::isdigit ((unsigned char) c) != 0);

            if (number)
                value = std::stoull (digits, nullptr, hex ? 16 : 10);

            const auto allowedCharacter = number && value != 0 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);

            if (! (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos" || allowedCharacter))
                return true;
        }
    }

    // Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];
        const auto length = lead < 0x80 ? 1u : (lead >> 5) == 6 ? 2u : (lead >> 4) == 14 ? 3u : (lead >> 3) == 30 ? 4u : 0u;

        if (length == 0 || i + length > text.size())
            return true;

        std::uint32_t code = length == 1 ? lead : (lead & (0x7fu >> length));

        for (size_t k = 1; k < length; ++k)
        {
            const auto next = (unsigned char) text[i + k];

            if ((next & 0xc0) != 0x80)
                return true;

            code = (code << 6) | (next & 0x3fu);
        }

        const std::uint32_t smallest[] { 0, 0, 0x80, 0x800, 0x10000 };

        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return true;

        i += length;
    }

    return false;
}

/** What a state block sets in a processor, and what the processor shows of the devices. */
struct Settings
{
    juce::String inputName, outputName;            // bound
    juce::String rememberedInput, rememberedOutput; // asked for, bound or not
    std::int32_t inputChannel = 0, outputChannel = 0, baseCC = 0;
    PlayingModes modes;

    static Settings of (const ZentrelProcessor& p)
    {
        return { p.midiInputName, p.midiOutputName, p.rememberedInputName, p.rememberedOutputName,
                 p.inputChannel.load(), p.outputChannel.load(), p.baseCC.load(), p.getPlayingModes() };
    }

    bool operator== (const Settings& o) const
    {
        return inputName == o.inputName && outputName == o.outputName && rememberedInput == o.rememberedInput
            && rememberedOutput == o.rememberedOutput && inputChannel == o.inputChannel
            && outputChannel == o.outputChannel && baseCC == o.baseCC && modes == o.modes;
    }

    std::string describe() const
    {
        return ("in '" + inputName + "' ('" + rememberedInput + "') out '" + outputName + "' ('" + rememberedOutput
                + "') channels " + juce::String (inputChannel) + "/" + juce::String (outputChannel) + " base "
                + juce::String (baseCC) + " modes " + juce::String ((int) modes.countHeld) + juce::String ((int) modes.anyChannel)
                + juce::String ((int) modes.obeyAllNotesOff) + juce::String ((int) modes.tapMapping)).toStdString();
    }
};

// Device rows: names that need escaping, a duplicate name, and devices whose open fails.
inline const std::vector<InlineMidiDevices::Row> inputRows  { { "Keys", "in-1" }, { "Pad & <Co> \"x\"", "in-2" },
                                                              { "Bus \xc3\xa4^`", "in-3" }, { "Keys", "in-4" },
                                                              { "Broken", "in-5" } };
inline const std::vector<InlineMidiDevices::Row> outputRows { { "Synth", "out-1" }, { "Pad & <Co> \"x\"", "out-2" },
                                                              { "Broken", "out-3" } };
inline const std::vector<juce::String> failingOpens { "in-5", "out-3" };

inline void listStateDevices (InlineMidiDevices& devices)
{
    devices.setInputs (inputRows);
    devices.setOutputs (outputRows);
    devices.setFailingOpens (failingOpens);
}

inline juce::String bindingAfter (const juce::String& requested, const juce::String& current,
                                  const std::vector<InlineMidiDevices::Row>& rows)
{
    if (requested.isEmpty())
        return current;

    for (const auto& row : rows)
        if (row.name == requested)
            return std::find (failingOpens.begin(), failingOpens.end(), row.identifier) != failingOpens.end()
                       ? juce::String() : requested;

    return {};
}

/** The mode attributes, in the order a block carries them. */
inline const char* const modeNames[] { "countHeld", "anyChannel", "obeyAllNotesOff", "tapMapping" };

inline std::array<bool*, 4> modeFlags (PlayingModes& modes)
{
    return { &modes.countHeld, &modes.anyChannel, &modes.obeyAllNotesOff, &modes.tapMapping };
}

/** The settings a document gives a processor that had the given ones: a number missing gives its
    initial value (which a new plugin has too), a mode missing is off (so that a block saved by
    the app, or by a build without modes, loads as it was saved), a name missing keeps the
    binding. */
/** The settings with their numbers in a plugin's parameter ranges, as a plugin loads them. */
inline Settings limitedToPluginRanges (Settings settings)
{
    settings.inputChannel = std::clamp (settings.inputChannel, 1, 16);
    settings.outputChannel = std::clamp (settings.outputChannel, 1, 16);
    settings.baseCC = std::clamp (settings.baseCC, 0, 116);
    return settings;
}

inline Settings expectedFrom (const juce::XmlElement& xml, const Settings& before, bool isPlugin)
{
    const auto intOr = [&xml] (const char* name, std::int32_t fallback)
    {
        return xml.hasAttribute (name) ? integerOf (xml.getStringAttribute (name)) : fallback;
    };

    const auto inputAsked = xml.getStringAttribute ("midiInput");
    const auto outputAsked = xml.getStringAttribute ("midiOutput");

    Settings expected { bindingAfter (inputAsked, before.inputName, inputRows),
                        bindingAfter (outputAsked, before.outputName, outputRows),
                        inputAsked.isNotEmpty() ? inputAsked : before.rememberedInput,
                        outputAsked.isNotEmpty() ? outputAsked : before.rememberedOutput,
                        intOr ("inputChannel", 7), intOr ("outputChannel", 8), intOr ("baseCC", 20), {} };

    // The app keeps the numbers as read; a plugin takes them into its parameters' ranges.
    if (isPlugin)
        expected = limitedToPluginRanges (expected);

    const auto flags = modeFlags (expected.modes);

    for (size_t i = 0; i < flags.size(); ++i)
        *flags[i] = intOr (modeNames[i], 0) != 0;

    return expected;
}

inline std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    // Parsing XML is the framework's job; the rules checked here are the ones around it.
    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

/** Loads any bytes into the processor with setStateInformation and checks the outcome against
    the reading above. A block that is not valid must leave the processor exactly as it was (no
    setting, no device opened or closed); a valid one must give exactly the settings and
    bindings it names. A text that JUCE's lenient parser reads but that was cut short
    (StateCodec::isCompleteDocument, checked on its own by the unit tests) counts as not valid:
    it is applied as a whole or not at all. Returns whether the processor changed. */
inline bool loadAndCheck (ZentrelProcessor& processor, const InlineMidiDevices& devices, const std::uint8_t* data, size_t size)
{
    const auto before = Settings::of (processor);
    const auto countsBefore = devices.counters();

    processor.setStateInformation (data, (int) size);

    const auto after = Settings::of (processor);
    const auto countsAfter = devices.counters();
    const auto unchanged = after == before
                        && countsAfter.inputOpens == countsBefore.inputOpens
                        && countsAfter.outputOpens == countsBefore.outputOpens
                        && countsAfter.inputDestructions == countsBefore.inputDestructions
                        && countsAfter.outputDestructions == countsBefore.outputDestructions;
    const auto text = textOfBlock (data, size);

    if (! text)
    {
        fuzzCheck (unchanged, [&] { return "a block with a broken envelope changed the processor: " + after.describe(); });
    }
    else if (! unchanged)
    {
        // It loaded, so it must be a document, and the settings must be the ones it names. A
        // crash in this parse means a text got through that the parser can't take.
        const auto xml = parse (*text);
        fuzzCheck (xml != nullptr, [&] { return "a block that is not XML changed the processor: " + after.describe(); });
        fuzzCheck (StateCodec::isCompleteDocument (text->data(), text->size()),
                   [&] { return "a text that was cut short changed the processor: " + after.describe(); });
        const auto expected = expectedFrom (*xml, before, processor.isPlugin());
        fuzzCheck (after == expected, [&] { return "settings after loading: " + after.describe() + ", expected " + expected.describe(); });
    }
    else if (! mayBeRefusedUnparsed (*text) && StateCodec::isCompleteDocument (text->data(), text->size()))
    {
        // Left alone: right for a text that is not XML, and for a document that changes nothing.
        if (const auto xml = parse (*text))
        {
            const auto expected = expectedFrom (*xml, before, processor.isPlugin());
            fuzzCheck (expected == before && xml->getStringAttribute ("midiInput").isEmpty()
                           && xml->getStringAttribute ("midiOutput").isEmpty(),
                       [&] { return "a valid block was ignored; expected " + expected.describe(); });
        }
    }

    return ! unchanged;
}
