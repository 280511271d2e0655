#pragma once
// File dialogs of the GUI behind the file layer's dialog service.
//
// The file layer asks its service for a path and waits for the answer, but a
// GUI must never run a nested modal loop inside a callback. So an action that
// needs a file runs through runWithFileDialog(): its first run only notes
// what it asks for, the service answering "cancelled" (which changes
// nothing); a file chooser then opens asynchronously, and once a file is
// chosen the action runs again with the service answering that file. When
// the owner component is gone by then, nothing runs.
#include <functional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

struct FileRequest {
    bool save = false;
    std::string title;
    std::string extension; // ".zlk"
    std::string filter;    // "Kit File (*.zlk)|*.zlk||"
};

namespace GuiFileDialogs {

// Registers the GUI's service while at least one holder lives, unless some
// other service (a test's own) is registered; the last holder to go closes
// an open chooser and unregisters it.
class Registration {
public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

// Runs an action that may ask the file layer for a file, as described above.
// Under another service (a test's), the action simply runs once.
void runWithFileDialog(juce::Component* owner, std::function<void()> action);

// True while a chooser is open (at most one at a time).
bool chooserOpen();

// The wildcard of a dialog filter ("Kit File (*.zlk)|*.zlk||" -> "*.zlk").
juce::String wildcardOf(const std::string& filter);

// Test seam: replaces the JUCE chooser. The launcher receives the request
// and the function to call with the chosen absolute path (empty: cancelled).
using Launcher = std::function<void(const FileRequest&, std::function<void(const std::string&)>)>;
void setTestLauncher(Launcher launcher);

} // namespace GuiFileDialogs

} // namespace OMVELA
