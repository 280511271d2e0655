/*
 * Finds PNG bytes in tables built into the program and decodes them to JUCE images with libpng.
 * The shared functions go through one cache for the whole process, while loadPngResource() and
 * decodePicture() bypass it and decode afresh. Failures end in an invalid image, which the cache
 * keeps like any other result.
 */
#include "Juce/StreloPictures.h"

#include <map>

#include <png.h>

#include "Juce/Embedded.h"
#include "Juce/GuiAssert.h"

namespace OMVELA {

namespace {

const embedded::EmbeddedFile* findIn(const embedded::EmbeddedFile* table, const juce::String& name)
{
    if (name.isEmpty())
        return nullptr;
    // The table has no count; an entry with a null name ends it.
    for (const auto* f = table; f->name != nullptr; ++f)
        if (name.equalsIgnoreCase(juce::String::fromUTF8(f->name)))
            return f;
    return nullptr;
}

// Decoded pictures shared by their many owners. Message thread only.
class SharedPictures {
public:
    // The decoder runs at most once per key, under the lock. A failed decode is stored too, so it
    // is neither retried nor reported again. Copies of a juce::Image share their pixels: drawing
    // into a returned picture would change it for its other owners.
    juce::Image get(const juce::String& key, const std::function<juce::Image()>& decode)
    {
        const juce::ScopedLock lock(m_lock);
        auto it = m_images.find(key);
        if (it == m_images.end())
            it = m_images.emplace(key, decode()).first;
        return it->second;
    }

private:
    juce::CriticalSection m_lock;
    std::map<juce::String, juce::Image> m_images;
};

SharedPictures& sharedPictures()
{
    static SharedPictures cache;
    return cache;
}

} // namespace

// Leaves the result untouched when the name is not found.
bool findPngResource(PngResource& result, const juce::String& name)
{
    const auto* f = findIn(embedded::pictures, name);
    if (f == nullptr)
        return false;
    result.data = f->data;
    result.size = f->size;
    return true;
}

juce::Image decodePicture(const void* data, std::size_t size, const char* what)
{
    // libpng's own memory reader: it reports a damaged file by its result.
    // (JUCE's PNG reader with the system libpng jumps through an unset
    // buffer when the data is damaged.)
    juce::Image image;
    if (data != nullptr && size >= 5) {
        png_image png{};
        // libpng refuses the read unless the version is set first.
        png.version = PNG_IMAGE_VERSION;
        // The header is read and the size checked before pixel memory is taken; the limits cap
        // that memory at 16384 * 16384 * 4 bytes, 1 GiB.
        if (png_image_begin_read_from_memory(&png, data, size) != 0 && png.width > 0 && png.height > 0
            && png.width <= 16384 && png.height <= 16384) {
            // This is how JUCE's ARGB pixels lie in memory on little-endian desktop systems, so
            // libpng can write straight into the image.
            png.format = PNG_FORMAT_BGRA;
            // A software image gives direct access to its pixels. It need not be cleared, as a
            // successful read fills it.
            juce::Image decoded(juce::Image::ARGB, int(png.width), int(png.height), false, juce::SoftwareImageType());
            {
                const juce::Image::BitmapData bits(decoded, juce::Image::BitmapData::readWrite);
                if (png_image_finish_read(&png, nullptr, bits.data, bits.lineStride, nullptr) != 0) {
                    // JUCE keeps ARGB images premultiplied.
                    for (int y = 0; y < bits.height; ++y) {
                        // With an alpha of 128, for example, a channel of 200 becomes about 100.
                        auto* p = reinterpret_cast<juce::PixelARGB*>(bits.getLinePointer(y));
                        for (int x = 0; x < bits.width; ++x)
                            p[x].premultiply();
                    }
                    image = decoded;
                }
            }
        }
        png_image_free(&png);
    }
    // Missing data, an excessive size and a damaged stream all meet here and are reported alike.
    if (!image.isValid())
        gui::reportAssertion("res", what, 73);
    return image;
}

juce::Image loadPngResource(const juce::String& name)
{
    PngResource res;
    if (!findPngResource(res, name))
        return {};
    return decodePicture(res.data, res.size, "Juce/ResourceLoader");
}

juce::Image sharedPngResource(const juce::String& name)
{
    // The lower-case key lets spellings that differ in case share one entry. Capturing the name by
    // reference is fine because get() runs the decoder before it returns.
    return sharedPictures().get(name.toLowerCase(), [&name] { return loadPngResource(name); });
}

juce::Image builtInPicture(const juce::String& name)
{
    // The prefix keeps these keys apart from those of the named pictures, as both tables share one
    // cache.
    return sharedPictures().get("builtin:" + name.toLowerCase(), [&name] {
        const auto* f = findIn(embedded::builtIns, name);
        return f == nullptr ? juce::Image() : decodePicture(f->data, f->size, "Juce/ResourceLoader");
    });
}

juce::StringArray pngResourceNames()
{
    juce::StringArray names;
    for (const auto* f = embedded::pictures; f->name != nullptr; ++f)
        names.add(juce::String::fromUTF8(f->name));
    return names;
}

} // namespace OMVELA
