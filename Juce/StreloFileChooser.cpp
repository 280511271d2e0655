/*
 * Turns a blocking question for a file name into an asynchronous chooser by running the asking
 * action twice around it. The two runs are joined by one shared State: the service leaves the
 * noted request in it, launch() opens a chooser from that request, and answered() puts the path
 * where the service finds it on the second run. State has no lock, so these functions belong on
 * the message thread. A Registration must have installed the service first, otherwise the action
 * goes straight to whatever service is there.
 */
#include "Juce/StreloFileChooser.h"

#include <memory>
#include <optional>

#include "utils/FileIO.h"

namespace OMVELA::GuiFileDialogs {

namespace {

// Answers the file layer from the message thread: "cancelled" while noting
// the request, or the one path chosen for the action's second run.
class Service : public FileDialogService {
public:
    bool chooseFileToOpen(const std::string& title, const std::string& extension, const std::string& filter,
                          std::string* path) override
    {
        return answer(false, title, extension, filter, path);
    }
    bool chooseFileToSave(const std::string& title, const std::string& extension, const std::string& filter,
                          std::string* path) override
    {
        return answer(true, title, extension, filter, path);
    }

    std::optional<FileRequest> asked;
    std::optional<std::string> chosen;

private:
    bool answer(bool save, const std::string& title, const std::string& extension, const std::string& filter,
                std::string* path)
    {
        // A waiting path takes precedence over noting a request, which is what makes the second
        // run succeed where the first was refused.
        if (chosen) {
            *path = *chosen;
            chosen.reset(); // one answer for one question
            return true;
        }
        // Keeps the first question of a run; later ones are refused too but do not replace it, so
        // an action that asks twice gets its chooser for the first.
        if (!asked)
            asked = FileRequest{save, title, extension, filter};
        return false;
    }
};

struct State {
    Service service;
    int holders = 0;
    std::unique_ptr<juce::FileChooser> chooser;
    bool testChooserOpen = false;
    Launcher testLauncher;
};

State& state()
{
    static State s;
    return s;
}

// Closes the chooser without answering (its callback is dropped with it).
void closeChooser()
{
    state().chooser.reset();
    state().testChooserOpen = false;
}

// Second half of runWithFileDialog(). An empty path means cancelled. An owner that was null from
// the start looks the same as a deleted one, so the action is not run again without a live owner.
void answered(juce::Component::SafePointer<juce::Component> owner, const std::function<void()>& action,
              const std::string& path)
{
    State& s = state();
    s.testChooserOpen = false;
    if (path.empty() || owner == nullptr || getFileDialogService() != &s.service)
        return;
    s.service.chosen = path;
    s.service.asked.reset();
    action();
    // The action may not have used the path, or may have asked once more; both leftovers are
    // dropped so they cannot leak into a later run.
    s.service.chosen.reset();
    s.service.asked.reset();
}

void launch(const FileRequest& request, std::function<void(const std::string&)> done)
{
    State& s = state();
    if (s.testLauncher) {
        // Set before the call because a launcher may answer at once, and answered() then clears
        // the flag again.
        s.testChooserOpen = true;
        s.testLauncher(request, std::move(done));
        return;
    }
    const juce::String title = request.title.empty() ? juce::String(request.save ? "Save file" : "Open file")
                                                     : juce::String::fromUTF8(request.title.c_str());
    const juce::File start = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    s.chooser = std::make_unique<juce::FileChooser>(title, start, wildcardOf(request.filter), false);
    int flags = juce::FileBrowserComponent::canSelectFiles;
    flags |= request.save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                          : juce::FileBrowserComponent::openMode;
    const juce::String extension = juce::String::fromUTF8(request.extension.c_str());
    const bool save = request.save;
    s.chooser->launchAsync(flags, [done = std::move(done), extension, save](const juce::FileChooser& chooser) {
        juce::File file = chooser.getResult();
        // Saving swaps or adds the extension: with ".zlk", both "song" and "song.txt" become
        // "song.zlk". A cancelled chooser gives an empty File, which must stay empty to be read as
        // cancelled.
        if (save && file != juce::File() && !file.hasFileExtension(extension) && extension.isNotEmpty())
            file = file.withFileExtension(extension);
        const std::string path = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
        // The chooser is released once its callback has returned.
        juce::MessageManager::callAsync([used = &chooser] {
            if (state().chooser.get() == used)
                state().chooser.reset();
        });
        done(path);
    });
}

} // namespace

Registration::Registration()
{
    State& s = state();
    // Holders are counted even when another service is in place, so the count stays balanced with
    // the destructor.
    if (s.holders++ == 0 && getFileDialogService() == nullptr)
        setFileDialogService(&s.service);
}

Registration::~Registration()
{
    State& s = state();
    if (--s.holders > 0)
        return;
    closeChooser();
    if (getFileDialogService() == &s.service)
        setFileDialogService(nullptr);
}

void runWithFileDialog(juce::Component* owner, std::function<void()> action)
{
    State& s = state();
    if (getFileDialogService() != &s.service) {
        action();
        return;
    }
    if (chooserOpen())
        return; // one chooser at a time
    s.service.asked.reset();
    s.service.chosen.reset();
    action();
    std::optional<FileRequest> request = std::move(s.service.asked);
    // Moving out of an optional leaves it engaged, so it has to be reset explicitly.
    s.service.asked.reset();
    if (!request)
        return;
    juce::Component::SafePointer<juce::Component> safe(owner);
    launch(*request, [safe, action = std::move(action)](const std::string& path) { answered(safe, action, path); });
}

bool chooserOpen()
{
    return state().chooser != nullptr || state().testChooserOpen;
}

juce::String wildcardOf(const std::string& filter)
{
    // The filter holds description and pattern separated by bars, so the pattern is token 1.
    // "Kits|*.a,*.b" gives "*.a;*.b"; a filter without a second token gives "*".
    juce::StringArray parts;
    parts.addTokens(juce::String::fromUTF8(filter.c_str()), "|", "");
    return parts.size() > 1 && parts[1].isNotEmpty() ? parts[1].replaceCharacter(',', ';') : juce::String("*");
}

void setTestLauncher(Launcher launcher)
{
    state().testLauncher = std::move(launcher);
    state().testChooserOpen = false;
}

} // namespace OMVELA::GuiFileDialogs
