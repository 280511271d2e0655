// Reads arbitrary bytes as a chunk of an object that uses every entry kind,
// with lists of nested objects. A read either succeeds or raises a
// ChunkException; after a successful read, writing must give exactly the
// counted size and reading that back must give the same bytes again.

#include "utils/Serializable.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using OMVELA::ChunkException;
using OMVELA::Serializable;

// The two chunk methods name the same keys in the same order, and a member added to one must be
// added to the other, or the round trip stops covering it. The depth is not written: it belongs to
// the position in the tree.
struct Node : Serializable
{
    explicit Node(int depth) : m_depth(depth) {}
    int m_depth;
    int32_t m_int = 1;
    float m_float = 0.5f;
    float m_record = 2.0f;
    std::string m_text = "text";
    std::vector<char> m_block;
    std::vector<int32_t> m_ints;
    std::vector<float> m_floats;
    std::vector<std::string> m_texts;
    std::vector<Node> m_children;

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("i", m_int);
        writeFloat("f", m_float);
        writeFloatRecord("r", m_record);
        writeString("s", m_text);
        writeBuffer(static_cast<int32_t>(m_block.size()), m_block.data());
        beginList("li");
        for (int32_t v : m_ints)
            writeIntElement(v);
        endList();
        beginList("lf");
        for (float v : m_floats)
            writeFloatElement(v);
        endList();
        beginList("ls");
        for (const auto& t : m_texts)
            writeStringElement(t);
        endList();
        beginList("lo");
        for (auto& c : m_children)
            writeObjectElement(c);
        endList();
        return scope.finish();
    }

    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        m_int = readInt("i", m_int);
        m_float = readFloat("f", m_float);
        m_record = readFloatRecord("r", m_record);
        m_text = readString("s", m_text);
        // The block has no key of its own. It gets the size from getBufferSize() before the read,
        // so readBuffer() is handed a destination with exactly the capacity it is told.
        m_block.assign(static_cast<size_t>(getBufferSize()), 0);
        readBuffer(m_block.data(), static_cast<int32_t>(m_block.size()));
        if (openList("li"))
        {
            // Cleared only once the list is open, so a list that does not open leaves the present
            // elements alone.
            m_ints.clear();
            for (int32_t n = countElements(); n > 0; --n)
                m_ints.push_back(readIntElement());
            closeList();
        }
        if (openList("lf"))
        {
            m_floats.clear();
            for (int32_t n = countElements(); n > 0; --n)
                m_floats.push_back(readFloatElement());
            closeList();
        }
        if (openList("ls"))
        {
            m_texts.clear();
            for (int32_t n = countElements(); n > 0; --n)
                m_texts.push_back(readStringElement());
            closeList();
        }
        // The root has depth 0 and a node at depth 8 no longer opens its children, so the tree has
        // at most nine levels however deeply the input nests. This bounds the recursion and
        // therefore the stack.
        if (m_depth < 8 && openList("lo"))
        {
            m_children.clear();
            const int32_t n = countElements();
            for (int32_t k = 0; k < n; ++k)
            {
                // The child is read in place. The reference stays good during the nested read,
                // which grows the child's own vector and not this one.
                m_children.emplace_back(m_depth + 1);
                readObjectElement(m_children.back());
            }
            closeList();
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One MiB at most, which also keeps the cast of the size to int32_t in range.
    if (size > (1u << 20))
        return 0;
    Node root(0);
    try
    {
        root.readChunk(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    }
    catch (const ChunkException&)
    {
        // An exception must unwind every open scope, nested ones included, and leave the object
        // idle.
        if (!root.isIdle())
            std::abort();
        return 0;
    }
    if (!root.isIdle())
        std::abort();
    const int32_t counted = root.getChunkSize();
    std::vector<char> first(static_cast<size_t>(counted));
    if (root.writeChunk(first.data(), counted) != counted)
        std::abort();
    Node again(0);
    // Outside the try block on purpose: bytes the object wrote itself must be readable, so an
    // exception here ends the run.
    again.readChunk(first.data(), counted);
    // Comparing bytes instead of members lets a NaN float match itself.
    if (again.toBytes() != first)
        std::abort();
    return 0;
}
