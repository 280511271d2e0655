#pragma once
// The comment boxes of the settings pages hold what a preset or a saved
// state keeps of a comment: its first Serializable::kMaxTextLength bytes of
// UTF-8. Typing and pasting stop there, and a longer comment (only ever in
// memory) is shown cut at a character there, so the box never shows text
// that would not be saved, nor lays out a text of any size.
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

// Keeps what is typed into the box within the saved length.
void limitToSavedText(juce::TextEditor& box);
// A comment as the box shows it: decoded (bytes that are not UTF-8 as
// Latin-1), cut to the saved length.
juce::String commentText(const std::string& bytes);

} // namespace OMVELA
