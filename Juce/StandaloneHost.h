#pragma once
// What the standalone program's main window does for the editor it shows:
// its audio and MIDI settings, the wind controller's set-up, and the notice
// that the wind controller's values or connection changed (GUI id 558).
namespace OMVELA {

class StandaloneHost {
public:
    virtual ~StandaloneHost() = default;
    virtual void showAudioSettings() = 0;
    virtual void showEwiSetup() = 0;
    virtual void ewiStateChanged() = 0;
};

} // namespace OMVELA
