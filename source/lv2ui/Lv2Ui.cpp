// The LV2 plugin of our own's UI: the window (SwitchPanel) in the host's window, over the
// plugin's control ports and its link (Lv2PanelModel). A binary of its own, built with the
// framework, so that the plugin itself has none: the framework starts with the first UI the host
// opens and stops after the last one closes.
//
// There is no message thread of the framework's here: the host drives the framework's events
// from its UI thread through the idle interface, which makes the calling thread the message
// thread and dispatches what is pending. Every function below runs on the host's UI thread.

#include "HostMidiView.h"
#include "SwitchPanel.h"
#include "lv2ui/Lv2PanelModel.h"
#include "ui/HostDrivenFramework.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/core/lv2.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>

namespace
{
constexpr const char* uiUri = "urn:brivane:zentrel#ui";

/** What the host offers, by feature URI. */
const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;

    return nullptr;
}

class PanelUi
{
public:
    PanelUi (const Lv2PanelLink::Functions& link, void* plugin, Lv2PanelModel::Host host, void* parentWindow,
             const LV2UI_Resize* resize) :
        model (link, plugin, host, HostMidiView::entryName (juce::PluginHostType().getHostDescription()))
    {
        panel.setOpaque (true);
        panel.addToDesktop (0, parentWindow);
        panel.setVisible (true);

        // A fixed size: the host makes its window fit, where it can.
        if (resize != nullptr && resize->ui_resize != nullptr)
            resize->ui_resize (resize->handle, SwitchPanel::width, SwitchPanel::height);
    }

    ~PanelUi()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        panel.removeFromDesktop();
    }

    LV2UI_Widget getWidget() { return (LV2UI_Widget) panel.getWindowHandle(); }

    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        // Format 0 is a control port's float.
        if (format == 0 && size == sizeof (float) && buffer != nullptr)
        {
            float value;
            std::memcpy (&value, buffer, sizeof (value));
            model.portChanged (port, value);
        }
    }

    /** The framework's events since the last call, and the OSC senders the plugin let go of. */
    int idle()
    {
        HostDrivenFramework::dispatchPending();
        model.collectRetired();
        return 0;
    }

private:
    HostDrivenFramework framework; // first in, last out
    Lv2PanelModel model;
    SwitchPanel panel { model };
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* plugin = const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI));
    const auto* dataAccess = static_cast<const LV2_Extension_Data_Feature*> (findFeature (features, LV2_DATA_ACCESS_URI));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

    // The UI lives beside the plugin in the host's process; without these it cannot.
    if (plugin == nullptr || dataAccess == nullptr || dataAccess->data_access == nullptr || parent == nullptr || widget == nullptr)
        return nullptr;

    const auto* link = static_cast<const Lv2PanelLink::Functions*> (dataAccess->data_access (Lv2PanelLink::uri));

    if (link == nullptr || link->version < Lv2PanelLink::version)
        return nullptr;

    const Lv2PanelModel::Host host { write, controller, static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)) };

    try
    {
        auto* ui = new PanelUi (*link, plugin, host, parent, static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)));
        *widget = ui->getWidget();
        return ui;
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

void cleanup (LV2UI_Handle ui)
{
    delete static_cast<PanelUi*> (ui);
}

void portEvent (LV2UI_Handle ui, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    static_cast<PanelUi*> (ui)->portEvent (port, size, format, buffer);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle ui) { return static_cast<PanelUi*> (ui)->idle(); } };
    return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
}

const LV2UI_Descriptor descriptor { uiUri, instantiate, cleanup, portEvent, extensionData };
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
