// Feeds arbitrary bytes to the LV2 plugin of our own's reading of a session's state, against the
// framework's: as a state block, StateText::read must give what StateCodec::read gives, or
// nothing (never a setting read differently), and what it reads must be written back as the
// framework writes it; as the wrapper's base-64 text, FrameworkBase64::decode must give the
// framework's bytes, or nothing for a text that is not ASCII.

#include "FuzzCheck.h"
#include "engine/StateCodec.h"
#include "engine/StateText.h"
#include "plugin/FrameworkBase64.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <limits>

namespace
{
ZentrelSettings frameworkSettingsOf (const StateText::Settings& s)
{
    ZentrelSettings settings;
    settings.midiInput = juce::String::fromUTF8 (s.midiInput.data(), (int) s.midiInput.size());
    settings.midiOutput = juce::String::fromUTF8 (s.midiOutput.data(), (int) s.midiOutput.size());
    settings.inputChannel = s.inputChannel;
    settings.outputChannel = s.outputChannel;
    settings.baseCC = s.baseCC;
    settings.playingModes = s.playingModes;
    settings.oscTarget = juce::String::fromUTF8 (s.oscTarget.data(), (int) s.oscTarget.size());
    settings.oscPrefix = juce::String::fromUTF8 (s.oscPrefix.data(), (int) s.oscPrefix.size());
    settings.resendEveryMs = s.resendEveryMs;
    settings.showChord = s.showChord;
    return settings;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;

    const auto framework = StateCodec::read (data, (int) size);
    const auto ours = StateText::read (data, size);

    if (ours.has_value())
    {
        fuzzCheck (framework.has_value(), "read a block the framework refuses");
        const auto settings = frameworkSettingsOf (*ours);
        fuzzCheck (settings == *framework, "read a setting differently from the framework");

        const auto written = StateCodec::write (settings);
        fuzzCheck (StateText::write (*ours) == std::string (static_cast<const char*> (written.getData()), written.getSize()),
                   "wrote a block other than the framework's");
    }

    // The same bytes as the wrapper's text, up to the first zero as the framework reads it.
    const auto* text = reinterpret_cast<const char*> (data);
    const auto length = (size_t) (std::find (text, text + size, '\0') - text);
    const std::string asText (text, length);
    const auto dot = asText.find ('.');

    // Only counts the framework reads (its 32-bit reading, which wraps: "-2422496729" is
    // 1872470567 bytes) as 0 to 4096 bytes are compared: it would allocate any other size.
    const auto frameworkCount = dot != std::string::npos ? juce::String (asText.substr (0, dot)).getIntValue() : -1;

    if (frameworkCount >= 0 && frameworkCount <= 4096 && juce::CharPointer_UTF8::isValidString (asText.data(), (int) asText.size()))
    {
        juce::MemoryBlock block;
        block.fromBase64Encoding (juce::String::fromUTF8 (asText.data(), (int) asText.size()));
        const auto decoded = FrameworkBase64::decode (asText.data(), asText.size());
        const auto isAscii = std::all_of (asText.begin(), asText.end(), [] (char c) { return (unsigned char) c < 0x80; });
        fuzzCheck (decoded.has_value() || ! isAscii, "refused an ASCII base-64 text that the framework decodes");
        fuzzCheck (! decoded.has_value() || *decoded == std::string (static_cast<const char*> (block.getData()), block.getSize()),
                   "decoded the base-64 text differently from the framework");
    }

    return 0;
}
