#include "Juce/CommentField.h"

#include <algorithm>

#include "Juce/StreloDialogs.h"
#include "utils/Serializable.h"

namespace OMVELA {

namespace {

constexpr int kSavedBytes = Serializable::kMaxTextLength;

// The longest start of a text within a number of UTF-8 bytes.
juce::String cutToBytes(const juce::String& text, int bytes)
{
    if (bytes <= 0)
        return {};
    if ((int) text.getNumBytesAsUTF8() <= bytes)
        return text;
    int n = 0;
    juce::String out;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const int size = (int) juce::CharPointer_UTF8::getBytesRequiredFor(*p);
        if (n + size > bytes)
            break;
        n += size;
        out += *p;
    }
    return out;
}

class SavedLength : public juce::TextEditor::InputFilter {
public:
    juce::String filterNewText(juce::TextEditor& box, const juce::String& newInput) override
    {
        const int kept = (int) box.getText().getNumBytesAsUTF8() - (int) box.getHighlightedText().getNumBytesAsUTF8();
        return cutToBytes(newInput, kSavedBytes - kept);
    }
};

} // namespace

void limitToSavedText(juce::TextEditor& box)
{
    box.setInputFilter(new SavedLength, true);
}

juce::String commentText(const std::string& bytes)
{
    // Only the saved part is decoded (cut between characters, as the chunk
    // writer cuts it): a comment of any size costs no more.
    size_t n = std::min(bytes.size(), (size_t) kSavedBytes);
    while (n > 0 && n < bytes.size() && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
        --n;
    return cutToBytes(textFromUtf8(bytes.substr(0, n)), kSavedBytes);
}

} // namespace OMVELA
