#pragma once
// What the editor's pages need of the editor: the sound side, the GUI-state
// mirror, the way back to the processor and the page background update.
#include <functional>

namespace OMVELA {

class ModeManager;
class SoundManager;
class StandaloneHost;
struct GuiState;

struct EditorContext {
    SoundManager& sound;
    GuiState& gui;
    // Sends a user change to the processor (ids above 36 never reach the host).
    std::function<void(int id, float value)> sendParameter;
    // Re-applies the page background and sub-page after a page-index change.
    std::function<void()> updatePageBackground;

    // Tests put a play mode of their own in place of the sound manager's.
    std::function<ModeManager*()> modeOverride;
    // The standalone program has no calibration sub-pages.
    bool standalone = false;
    // The standalone program's main window, once it hosts the editor (null
    // before, and always in the plug-in).
    StandaloneHost* host = nullptr;

    // A user's drag is one gesture for the host: begin, the values sent, end
    // (ids 0..36 reach the host; the others are ignored there).
    std::function<void(int id, bool starting)> gesture = nullptr;
    // Seconds since a slot's held note began (0 or less while none is held),
    // as the sound side last reported it: the automation page's cursor.
    std::function<float(int slot)> noteTime = nullptr;

    // The current play mode (null while there is none).
    ModeManager* mode() const;

    void beginGesture(int id) const
    {
        if (gesture)
            gesture(id, true);
    }
    void endGesture(int id) const
    {
        if (gesture)
            gesture(id, false);
    }
    float slotNoteTime(int slot) const { return noteTime ? noteTime(slot) : 0.0f; }

    // Runs a choice of the user's that reads a preset ("kit preset", "sound
    // preset"): one that cannot be read is reported on the editor's message
    // line and the sound stays as it was. False when it could not be read.
    static bool readPreset(const char* what, const std::function<void()>& choice);

    void send(int id, float value) const
    {
        if (sendParameter)
            sendParameter(id, value);
    }
    void pageChanged() const
    {
        if (updatePageBackground)
            updatePageBackground();
    }
};

} // namespace OMVELA
