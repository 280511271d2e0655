#pragma once
// Named-field chunk format: every saved object writes itself as a flat run
// of entries "name\0", 32-bit little-endian length, payload. Contained
// objects and lists nest as entries whose payload is their own chunk.
//
// Writing is done in two passes by the same code: getChunkSize() runs
// writeChunk() in a counting mode that touches no memory, the caller then
// allocates exactly that many bytes and calls writeChunk() for real.
//
// A subclass implements the two passes like this:
//
//   int32_t MyThing::writeChunk(char* buffer, int32_t capacity)
//   {
//       WriteScope scope(*this, buffer, capacity);
//       writeInt("m_value", m_value);
//       writeObject("m_child", m_child);
//       return scope.finish();
//   }
//   void MyThing::readChunk(const char* buffer, int32_t size)
//   {
//       ReadScope scope(*this, buffer, size);
//       m_value = readInt("m_value", m_value);
//       readObject("m_child", m_child);
//   }
//
// The scopes put the object back to idle when they end, also when a
// ChunkException leaves the function, so a failed read or write never
// blocks later ones.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace OMVELA
{

// The error of every chunk operation. The message is held by value (at most
// 255 characters), so the exception can be copied and thrown freely.
class ChunkException : public std::exception
{
public:
    explicit ChunkException(const char* message) noexcept;
    ~ChunkException() override; // key function: one typeinfo, in Serializable.cpp
    const char* what() const noexcept override { return m_message; }
    const char* getMessage() const noexcept { return m_message; }

private:
    char m_message[256];
};

class Serializable
{
public:
    // Longest entry name and longest text value, in bytes (NUL excluded).
    static constexpr int kMaxNameLength = 248;
    static constexpr int kMaxTextLength = 248;
    // Capacity used by the counting pass.
    static constexpr int32_t kCountingCapacity = 1000000000;
    // Fixed name of the byte-block entry.
    static constexpr const char* kBufferEntryName = "mp_soundbox_effects_buffer";

    Serializable() = default;
    Serializable(const Serializable&) : Serializable() {}
    Serializable& operator=(const Serializable&) { return *this; }
    virtual ~Serializable() = default;

    // Writes this object's entries into buffer and returns the byte count.
    virtual int32_t writeChunk(char* buffer, int32_t capacity) = 0;
    // Reads this object's entries from a chunk of size bytes.
    virtual void readChunk(const char* buffer, int32_t size) = 0;
    // Number of bytes writeChunk() would write.
    virtual int32_t getChunkSize();

    bool isIdle() const { return m_idle; }

    // Convenience for callers: both passes into a new byte vector.
    std::vector<char> toBytes();

    // Data read from outside (a saved state, a preset's data, an export
    // file's chunk) must be whole: its entries follow one another up to its
    // last byte, as every writer leaves them. Readers skip what they cannot
    // find, so data cut short (a half-written session) would otherwise read
    // as defaults without a word. Throws ChunkException naming the entry that
    // runs past the end, or the bytes left after the last one.
    static void checkWhole(const char* data, int32_t size);

protected:
    // Puts the object into writing state for the life of the scope. In the
    // counting pass the buffer is ignored.
    class WriteScope
    {
    public:
        WriteScope(Serializable& owner, char* buffer, int32_t capacity);
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;
        // Bytes written (or counted) so far; the value writeChunk returns.
        int32_t finish() const;

    private:
        Serializable& m_owner;
    };

    // Puts the object into reading state over buffer[0..size) for the life
    // of the scope.
    class ReadScope
    {
    public:
        ReadScope(Serializable& owner, const char* buffer, int32_t size);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        Serializable& m_owner;
    };

    // ---- writing ----
    void writeInt(const char* name, int32_t value);
    void writeFloat(const char* name, float value);
    void writeFloatRecord(const char* name, float value);
    void writeString(const char* name, const std::string& text);
    void writeBuffer(int32_t byteCount, const void* bytes);
    void beginList(const char* name);
    void writeIntElement(int32_t value);
    void writeFloatElement(float value);
    void writeStringElement(const std::string& text);
    void endList();
    void writeObject(const char* name, Serializable& object);
    void writeObjectElement(Serializable& object);

    // ---- reading ----
    struct Field
    {
        int32_t offset = -1; // payload offset in the buffer, -1 when absent
        int32_t length = 0;  // payload length
        bool found() const { return offset >= 0; }
    };
    Field findField(const char* name) const;
    int32_t readInt(const char* name, int32_t defaultValue) const;
    float readFloat(const char* name, float defaultValue) const;
    float readFloatRecord(const char* name, float defaultValue) const;
    std::string readString(const char* name, const std::string& defaultValue) const;
    // Copies the byte-block entry into destination (at most capacity bytes)
    // and returns its length; 0 when absent. A longer block raises.
    int32_t readBuffer(void* destination, int32_t capacity) const;
    // Length of the byte-block entry, 0 when absent.
    int32_t getBufferSize() const;
    bool openList(const char* name);
    int32_t countElements() const;
    int32_t readIntElement();
    float readFloatElement();
    std::string readStringElement();
    void readObjectElement(Serializable& object);
    void closeList();
    // Returns true when the entry was there and the object read it.
    bool readObject(const char* name, Serializable& object);

    // ---- object-entry templates ----
    // Writes a list of objects; the range may hold objects or pointers to
    // them (null pointers are left out).
    template <class Range>
    void writeObjectList(const char* name, Range& objects)
    {
        beginList(name);
        for (auto& object : objects)
        {
            if (Serializable* s = asSerializable(object))
                writeObjectElement(*s);
        }
        endList();
    }
    // Reads a list written by writeObjectList into a fresh set of objects
    // made by make() (returning a T or a pointer-like owner of one). Returns
    // false, leaving out unchanged, when the list is absent.
    template <class T, class Make>
    bool readObjectList(const char* name, std::vector<T>& out, Make make)
    {
        if (!openList(name))
            return false;
        std::vector<T> objects;
        const int32_t count = countElements();
        objects.reserve(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k)
        {
            objects.push_back(make());
            Serializable* s = asSerializable(objects.back());
            if (s == nullptr)
                throw ChunkException("Chunk list object cannot be made");
            readObjectElement(*s);
        }
        closeList();
        out = std::move(objects);
        return true;
    }
    // Writes an owned object that may be absent (nothing is written then).
    template <class Pointer>
    void writeOptionalObject(const char* name, Pointer& object)
    {
        if (Serializable* s = asSerializable(object))
            writeObject(name, *s);
    }

    // Puts the object back to idle and raises a ChunkException.
    [[noreturn]] void throwChunkException(const char* message);

    bool isCounting() const { return m_count_only; }

private:
    template <class T>
    static Serializable* asSerializable(T& item)
    {
        if constexpr (std::is_base_of_v<Serializable, T>)
            return &item;
        else
            return item ? static_cast<Serializable*>(&*item) : nullptr;
    }

    void reserve(int64_t entrySize);
    void putName(const char* name);
    void putU32(uint32_t value);
    void putBytes(const void* bytes, int32_t count);
    void writeNamedObject(const char* name, Serializable& object);
    Field takeElement();
    void resetState();
    // Linear search of the current window from its start.
    Field scanField(const char* name, size_t nameLength) const;
    // Lookup through the name index of the object's own window (built on
    // first use); gives what scanField gives.
    Field indexedField(const char* name, size_t nameLength) const;

    // Name index of the object's own window, made once an object has asked
    // for more fields than a scan pays for: entries sorted by (name hash,
    // offset), so the first match is the first entry of that name.
    static constexpr int32_t kScansBeforeIndex = 8;
    struct IndexEntry
    {
        uint32_t hash;
        int32_t nameAt;
        int32_t nameLength;
        int32_t payloadAt;
        int32_t length;
    };

    char* m_buffer = nullptr;
    const char* m_read_buffer = nullptr;
    int32_t m_position = 0;
    bool m_count_only = false;
    bool m_idle = true;
    int32_t m_capacity = 0;
    std::vector<int32_t> m_list_start_index;
    int32_t m_read_start = 0;
    int32_t m_read_size = 0;
    std::vector<int32_t> m_list_read_size;
    mutable std::vector<IndexEntry> m_index;
    mutable bool m_index_built = false;
    mutable int32_t m_lookups = 0;
};

} // namespace OMVELA
