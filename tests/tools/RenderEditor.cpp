// Renders the editor as it looks for given settings, after its first timer tick, into an image
// file: the reference the end-to-end tests compare the running app's window with. Prints one
// line per box and label, "x y width height<tab>text", so that a test knows what each rectangle
// of the rendering shows.
//
//   ZentrelRenderEditor <out.png|out.ppm> [--input-channel N] [--output-channel N] [--base-cc N]
//                       [--input-device NAME] [--midi-system yes|no]
//   ZentrelRenderEditor <out.png|out.ppm> --alert-title TITLE --alert-message MESSAGE
//
// The second form renders the warning alert with one "OK" button that the app shows for these
// texts, as the framework builds it (its size follows the screen's, so run it on the same display).
//
// The processor runs on virtual MIDI devices that list nothing, so no real device is touched;
// --input-device lists one input of that name and binds it, which changes the status line;
// "--midi-system no" draws the editor as on a machine without any MIDI system.

#include "PluginEditor.h"
#include "support/VirtualMidiDevices.h"

#include <iostream>

namespace
{
struct Options
{
    juce::File output;
    int inputChannel = 7, outputChannel = 8, baseCC = 20;
    juce::String inputDevice;
    bool midiSystem = true;
    juce::String alertTitle, alertMessage;
};

bool parseInteger (const juce::String& text, int& result)
{
    if (! text.containsOnly ("-0123456789") || text.isEmpty())
        return false;

    result = text.getIntValue();
    return true;
}

bool parseOptions (const juce::StringArray& args, Options& options)
{
    // The output file, then option-value pairs.
    if (args.isEmpty() || args.size() % 2 == 0)
        return false;

    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);

    for (int i = 1; i < args.size(); i += 2)
    {
        const auto& name = args[i];
        const auto& value = args[i + 1];

        if (name == "--input-device" || name == "--alert-title" || name == "--alert-message")
        {
            (name == "--input-device" ? options.inputDevice : name == "--alert-title" ? options.alertTitle : options.alertMessage) = value;
            continue;
        }

        if (name == "--midi-system" && (value == "yes" || value == "no"))
        {
            options.midiSystem = value == "yes";
            continue;
        }

        int* target = nullptr;

        if (name == "--input-channel")
            target = &options.inputChannel;
        else if (name == "--output-channel")
            target = &options.outputChannel;
        else if (name == "--base-cc")
            target = &options.baseCC;

        if (target == nullptr || ! parseInteger (value, *target))
            return false;
    }

    return true;
}

/** Binary PPM: the form the end-to-end tests read without an image library. */
bool writePpm (const juce::Image& image, juce::OutputStream& out)
{
    out << "P6\n" << image.getWidth() << " " << image.getHeight() << "\n255\n";

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto colour = image.getPixelAt (x, y);
            const juce::uint8 rgb[] = { colour.getRed(), colour.getGreen(), colour.getBlue() };

            if (! out.write (rgb, sizeof (rgb)))
                return false;
        }
    }

    return true;
}

bool writeImage (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    if (file.hasFileExtension ("ppm"))
        return writePpm (image, out);

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

int renderAlert (const Options& options)
{
    const std::unique_ptr<juce::AlertWindow> alert (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
        options.alertTitle, options.alertMessage, TRANS ("OK"), {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr));

    if (alert == nullptr || ! writeImage (alert->createComponentSnapshot (alert->getLocalBounds()), options.output))
    {
        std::cerr << "cannot render the alert into " << options.output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}

int render (const Options& options)
{
    if (options.alertTitle.isNotEmpty())
        return renderAlert (options);

    VirtualMidiDevices devices;
    int problems = 0;
    devices.setProblemHandler ([&problems] (const std::string& problem)
    {
        std::cerr << "MIDI device layer: " << problem << "\n";
        ++problems;
    });

    devices.setAvailable (options.midiSystem);
    juce::Image snapshot;

    {
        ZentrelProcessor processor (devices);
        processor.inputChannel.store (options.inputChannel);
        processor.outputChannel.store (options.outputChannel);
        processor.baseCC.store (options.baseCC);

        if (options.inputDevice.isNotEmpty())
        {
            devices.setInputs ({ { options.inputDevice, "in-1" } });
            processor.setMidiInput (options.inputDevice);
        }

        ZentrelEditor editor (processor);

        // The status line is written by the first tick, 100 ms after the window opens.
        editor.getPanel().timerCallback();
        snapshot = editor.createComponentSnapshot (editor.getLocalBounds());

        for (auto* child : editor.getPanel().getChildren()) // the panel fills the editor: the same bounds
        {
            juce::String text;

            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                text = box->getText();
            else if (auto* label = dynamic_cast<juce::Label*> (child))
                text = label->getText();
            else
                continue;

            std::cout << child->getBounds().toString() << "\t" << text << "\n";
        }
    }

    if (problems > 0)
        return 1;

    if (! writeImage (snapshot, options.output))
    {
        std::cerr << "cannot write " << options.output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;

    if (! parseOptions (args, options))
    {
        std::cerr << "usage: ZentrelRenderEditor <out.png|out.ppm> [--input-channel N] [--output-channel N]"
                     " [--base-cc N] [--input-device NAME] [--midi-system yes|no]\n"
                     "       ZentrelRenderEditor <out.png|out.ppm> --alert-title TITLE --alert-message MESSAGE\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return render (options);
}
