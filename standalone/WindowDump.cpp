/*
 * Turns the desktop's component tree into plain text, one line per component. Each desktop window
 * is walked depth first, parents before children, and every line ends with details chosen by the
 * component's type. The walk reads live components, so it belongs on the message thread.
 */
#include "standalone/WindowDump.h"

#include "standalone/EWISetupWindow.h"
#include "standalone/StreloAudioDeviceSelectorComponent.h"

namespace OMVELA {

namespace {

// Keeps a text from breaking the line format by swapping characters one for one: "A|B" followed by
// a newline and "C" becomes "A/B C".
juce::String clean(const juce::String& text)
{
    return text.replaceCharacters("|\n\r", "/  ");
}

// The first cast that matches decides, so a more specific type has to be tested before its base. A
// component of no listed type gives an empty string, and its line then ends with the last
// separator.
juce::String details(juce::Component& c)
{
    juce::String d;
    if (auto* list = dynamic_cast<StreloAudioDeviceSelectorComponentListBox*>(&c)) {
        d << "rows=";
        for (int i = 0; i < list->items().size(); ++i)
            d << (i > 0 ? ";" : "") << clean(list->items()[i]) << (list->isItemActive(i) ? "[x]" : "[ ]");
        d << " empty=" << clean(list->emptyText());
    } else if (auto* box = dynamic_cast<juce::ComboBox*>(&c)) {
        d << "text=" << clean(box->getText()) << " id=" << box->getSelectedId() << " items=";
        for (int i = 0; i < box->getNumItems(); ++i)
            d << (i > 0 ? ";" : "") << box->getItemId(i) << ":" << clean(box->getItemText(i));
    } else if (auto* button = dynamic_cast<juce::Button*>(&c)) {
        d << "text=" << clean(button->getButtonText()) << " on=" << (button->getToggleState() ? 1 : 0);
    } else if (auto* label = dynamic_cast<juce::Label*>(&c)) {
        d << "text=" << clean(label->getText());
    } else if (auto* slider = dynamic_cast<juce::Slider*>(&c)) {
        d << "value=" << slider->getValue();
    } else if (auto* ewi = dynamic_cast<EWISetupWindow*>(&c)) {
        d << "status=" << ewi->statusText() << " page=" << ewi->currentPage();
    } else if (auto* window = dynamic_cast<juce::TopLevelWindow*>(&c)) {
        d << "title=" << clean(window->getName());
    }
    return d;
}

void describe(juce::Component& c, int depth, juce::String& out)
{
    // A hidden component takes its whole subtree with it, even children whose own flag says
    // visible.
    if (!c.isVisible())
        return;
    const auto r = c.getScreenBounds();
    // Applied to a reference, typeid gives the object's actual class, spelled as the compiler
    // spells it. A button might read kind|OK|10,20,80,24|1|text=OK on=0, where the 1 also requires
    // all its parents to be enabled.
    juce::String kind = typeid(c).name();
    out << juce::String::repeatedString(" ", depth) << clean(kind) << "|" << clean(c.getName()) << "|" << r.getX()
        << "," << r.getY() << "," << r.getWidth() << "," << r.getHeight() << "|" << (c.isEnabled() ? 1 : 0) << "|"
        << details(c) << "\n";
    for (int i = 0; i < c.getNumChildComponents(); ++i)
        describe(*c.getChildComponent(i), depth + 1, out);
}

} // namespace

juce::String describeWindows()
{
    juce::String out;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i))
            describe(*c, 0, out);
    return out;
}

bool writeWindowDump(const juce::File& file)
{
    // Placed in the same folder so that the move is a plain rename, and whoever finds the final
    // name finds a complete dump. If writing fails, the previous dump is left alone.
    const juce::File temporary = file.getSiblingFile(file.getFileName() + ".part");
    if (!temporary.replaceWithText(describeWindows(), false, false, "\n"))
        return false;
    return temporary.moveFileTo(file);
}

} // namespace OMVELA
