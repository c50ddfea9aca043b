#include "engine/StateCodec.h"

#include "engine/StateText.h"
#include "engine/XmlSafety.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
namespace StateKeys
{
    constexpr const char* type          = "ZentrelState";
    constexpr const char* midiInput     = "midiInput";
    constexpr const char* midiOutput    = "midiOutput";
    constexpr const char* inputChannel  = "inputChannel";
    constexpr const char* outputChannel = "outputChannel";
    constexpr const char* baseCC        = "baseCC";

    // Playing modes: written only when on.
    constexpr const char* countHeld       = "countHeld";
    constexpr const char* anyChannel      = "anyChannel";
    constexpr const char* obeyAllNotesOff = "obeyAllNotesOff";
    constexpr const char* tapMapping      = "tapMapping";

    // Outputs beside the controllers: written only when not at their initial values.
    constexpr const char* oscTarget     = "oscTarget";
    constexpr const char* oscPrefix     = "oscPrefix";
    constexpr const char* resendEveryMs = "resendEveryMs";
    constexpr const char* showChord     = "showChord";
}

// The header that AudioProcessor::copyXmlToBinary writes before the XML text.
constexpr std::uint32_t xmlStateMagic = 0x21324356;

/** Whether an element or one below it has an attribute that the tree reads as binary data: a
    name with the "base64:" prefix makes it allocate as many bytes as the value's count says, and
    a negative count asks for nearly 2^64 (it throws std::bad_alloc). Zentrel writes none.
*/
bool hasBinaryAttribute (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWith ("base64:"))
            return true;

    for (const auto* child : element.getChildIterator())
        if (hasBinaryAttribute (*child))
            return true;

    return false;
}

/** The tree held in a state block, or an invalid tree when the block can't be read.

    This is the envelope reading of AudioProcessor::getXmlFromBinary, done here so that the text
    can be screened before JUCE's XML parser sees it: a damaged settings file or a hostile state
    file must not crash or hang the app, and a text cut short must not be half applied (the parser
    makes an element of a text that stops after any complete attribute).
*/
juce::ValueTree readStateTree (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlStateMagic)
        return {};

    const auto length = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // A length past the end of the data only means that the text ends with the data.
    const auto* text = bytes + 8;
    auto textSize = (std::size_t) std::min (length, sizeInBytes - 8);

    if (const auto* zero = std::memchr (text, 0, textSize))
        textSize = (std::size_t) (static_cast<const char*> (zero) - text);

    if (! isSafeToParseAsXml (text, textSize) || ! StateCodec::isCompleteDocument (text, textSize))
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) textSize));

    if (xml == nullptr || hasBinaryAttribute (*xml))
        return {};

    return juce::ValueTree::fromXml (*xml);
}

/** Reads an integer as atoi does: leading white space, an optional sign, then decimal digits up
    to the first other character; no digits give 0. Values beyond the 32-bit range give the
    nearest 32-bit value rather than wrapping around to an unrelated one.
*/
std::int32_t readLeadingInteger (const juce::String& text)
{
    constexpr std::int64_t limit = std::int64_t { 1 } << 31;
    auto p = text.getCharPointer();

    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    const auto isNegative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    std::int64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (limit, magnitude * 10 + (*p - '0'));

    const auto value = isNegative ? -magnitude : std::min (limit - 1, magnitude);
    return (std::int32_t) value;
}
} // namespace

bool StateCodec::isCompleteDocument (const char* text, std::size_t numBytes) noexcept
{
    return StateText::isCompleteDocument (text, numBytes);
}

juce::MemoryBlock StateCodec::write (const ZentrelSettings& settings)
{
    juce::ValueTree state (StateKeys::type);
    state.setProperty (StateKeys::midiInput, settings.midiInput, nullptr);
    state.setProperty (StateKeys::midiOutput, settings.midiOutput, nullptr);
    state.setProperty (StateKeys::inputChannel, (int) settings.inputChannel, nullptr);
    state.setProperty (StateKeys::outputChannel, (int) settings.outputChannel, nullptr);
    state.setProperty (StateKeys::baseCC, (int) settings.baseCC, nullptr);

    const auto& modes = settings.playingModes;

    for (const auto& [key, isOn] : { std::pair { StateKeys::countHeld, modes.countHeld },
                                     std::pair { StateKeys::anyChannel, modes.anyChannel },
                                     std::pair { StateKeys::obeyAllNotesOff, modes.obeyAllNotesOff },
                                     std::pair { StateKeys::tapMapping, modes.tapMapping } })
        if (isOn)
            state.setProperty (key, 1, nullptr);

    const ZentrelSettings initial;

    if (settings.oscTarget != initial.oscTarget)
        state.setProperty (StateKeys::oscTarget, settings.oscTarget, nullptr);

    if (settings.oscPrefix != initial.oscPrefix)
        state.setProperty (StateKeys::oscPrefix, settings.oscPrefix, nullptr);

    if (settings.resendEveryMs != initial.resendEveryMs)
        state.setProperty (StateKeys::resendEveryMs, (int) settings.resendEveryMs, nullptr);

    if (settings.showChord)
        state.setProperty (StateKeys::showChord, 1, nullptr);

    juce::MemoryBlock block;

    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    return block;
}

std::optional<ZentrelSettings> StateCodec::read (const void* data, int sizeInBytes)
{
    const auto state = readStateTree (data, sizeInBytes);

    if (! state.isValid())
        return std::nullopt;

    const auto readInteger = [&state] (const char* name, std::int32_t fallback)
    {
        return state.hasProperty (name) ? readLeadingInteger (state.getProperty (name).toString()) : fallback;
    };

    const ZentrelSettings initial;
    ZentrelSettings settings;
    settings.midiInput = state.getProperty (StateKeys::midiInput).toString();
    settings.midiOutput = state.getProperty (StateKeys::midiOutput).toString();
    settings.inputChannel = readInteger (StateKeys::inputChannel, initial.inputChannel);
    settings.outputChannel = readInteger (StateKeys::outputChannel, initial.outputChannel);
    settings.baseCC = readInteger (StateKeys::baseCC, initial.baseCC);

    const auto readMode = [&readInteger] (const char* name, bool fallback) { return readInteger (name, fallback ? 1 : 0) != 0; };
    auto& modes = settings.playingModes;
    modes.countHeld = readMode (StateKeys::countHeld, initial.playingModes.countHeld);
    modes.anyChannel = readMode (StateKeys::anyChannel, initial.playingModes.anyChannel);
    modes.obeyAllNotesOff = readMode (StateKeys::obeyAllNotesOff, initial.playingModes.obeyAllNotesOff);
    modes.tapMapping = readMode (StateKeys::tapMapping, initial.playingModes.tapMapping);

    if (state.hasProperty (StateKeys::oscTarget))
        settings.oscTarget = state.getProperty (StateKeys::oscTarget).toString();

    if (state.hasProperty (StateKeys::oscPrefix))
        settings.oscPrefix = state.getProperty (StateKeys::oscPrefix).toString();

    settings.resendEveryMs = readInteger (StateKeys::resendEveryMs, initial.resendEveryMs);
    settings.showChord = readMode (StateKeys::showChord, initial.showChord);
    return settings;
}
