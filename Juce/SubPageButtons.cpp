/*
 * Builds, places and lights a page's buttons through the references the struct holds. create()
 * must run first, because layOut() and showLit() use the tabs it makes without a null check.
 * removeListener() undoes the registration and has to be called while the buttons still exist.
 */
#include "Juce/SubPageButtons.h"

namespace OMVELA {

void SubPageButtons::create(juce::Component& page, juce::Button::Listener& listener, int controlTabType)
{
    for (juce::Button* b : {&instrument, &spatial, &control}) {
        page.addAndMakeVisible(*b);
        // JUCE applies a radio group among children of the same parent, so all six buttons go on
        // this page.
        b->setRadioGroupId(1);
        b->addListener(&listener);
    }
    const struct {
        const char* name;
        int type;
    } specs[3] = {{"Configuration", 41}, {"Spacialization", 42}, {"MIDI Control", controlTabType}};
    for (size_t t = 0; t < 3; ++t) {
        auto button = std::make_unique<StreloButton>(specs[t].name, specs[t].type);
        button->setRadioGroupId(1);
        button->addListener(&listener);
        page.addAndMakeVisible(*button);
        tabs[t] = std::move(button);
    }
}

void SubPageButtons::removeListener(juce::Button::Listener& listener)
{
    // About is included although create() never registers it; removing an unknown listener has no
    // effect.
    for (juce::Button* b : {&instrument, &spatial, &control, &about})
        b->removeListener(&listener);
    for (auto& b : tabs)
        if (b != nullptr)
            b->removeListener(&listener);
}

void SubPageButtons::layOut(int pageWidth)
{
    instrument.setBounds(741, 23, 145, 122);
    spatial.setBounds(741, 172, 145, 143);
    control.setBounds(739, 341, 147, 41);
    const int tabY[3] = {0, 148, 320};
    for (size_t t = 0; t < 3; ++t) {
        auto& b = *tabs[t];
        const auto size = b.frameSize().isEmpty() ? juce::Rectangle<int>(148, 19) : b.frameSize();
        // Tabs align right with a one-pixel gap: 148 wide on a 900-pixel page starts at 751.
        b.setBounds(size.withPosition(pageWidth - size.getWidth() - 1, tabY[t]));
    }
    // The About spot sits under the "MIDI Control" tab, as wide as its picture.
    const int aboutWidth = tabs[2]->getWidth();
    about.setBounds(pageWidth - aboutWidth - 1, 385, aboutWidth, 45);
}

void SubPageButtons::showLit(juce::Button* lit)
{
    // Silent changes keep the listener from treating them as clicks.
    for (juce::Button* b : {&instrument, &spatial, &control, (juce::Button*) tabs[0].get(),
                            (juce::Button*) tabs[1].get(), (juce::Button*) tabs[2].get()})
        if (b != lit)
            b->setToggleState(false, juce::dontSendNotification);
    if (lit != nullptr)
        lit->setToggleState(true, juce::dontSendNotification);
}

} // namespace OMVELA
