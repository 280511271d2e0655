/*
 * Packs an object's fields into one flat chunk of named entries and finds them again by name. An
 * entry is a name with its NUL, a little-endian 32-bit payload length and the payload; a list or
 * nested object is an entry whose payload holds further entries. WriteScope sets the object up for
 * a pass that either counts bytes or fills a buffer, and ReadScope sets up a window over the chunk
 * that lists narrow and restore. Position, window, list stacks and name index live in the object
 * itself, so it can run one pass at a time, and the end of the scope clears them.
 */
#include "utils/Serializable.h"

#include "utils/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace OMVELA
{

namespace
{
// Shared by the elements of every list. It is part of the stored format: takeElement and
// countElements look for exactly this name, so changing it would make lists in existing chunks
// look empty.
const char* const kElementName = "elem";
const char* const kWriteBusy = "Write: Already reading or writing a chunck";
const char* const kReadBusy = "Read: Already reading or writing a chunck";
const char* const kTooSmall = "Chunk buffer is too small";

// Assembles the number byte by byte, so the result does not depend on the host's byte order or on
// p being aligned; entries start at arbitrary offsets. The unsigned view keeps bytes above 127
// from being sign-extended. The bytes 2C 01 00 00 give 300.
uint32_t getU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// memcpy is the defined way to see a float's bits; a pointer cast would break the aliasing rules.
uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// No saved number is infinite or NaN: such a value reads as the entry's
// default, as if the entry were absent.
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// Byte length of a name to be written; names are fixed by the code, so a
// name that is too long is a programming error reported as a chunk error.
int32_t nameLength(const char* name)
{
    const size_t n = std::strlen(name);
    if (n > static_cast<size_t>(Serializable::kMaxNameLength))
        throw ChunkException("Chunk entry name is too long");
    return static_cast<int32_t>(n);
}

// Byte length of a text value as stored: up to its first NUL, at most the
// longest text, cut back to a whole UTF-8 character when shortened.
int32_t textLength(const std::string& text)
{
    size_t n = std::strlen(text.c_str());
    if (n > static_cast<size_t>(Serializable::kMaxTextLength))
    {
        // text[n] is the first byte left out. While it is a UTF-8 continuation byte the cut lies
        // inside a character, so n steps back to that character's first byte and the whole
        // character is dropped. With C3 A9 split by the limit, text[n] is A9, n moves back once,
        // and neither byte is stored.
        n = Serializable::kMaxTextLength;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    return static_cast<int32_t>(n);
}

// One entry's header inside [offset, end): its name's length, payload
// offset and payload length. False when the name, length or payload runs
// past end, or the name is longer than any name we write. `expected` (a
// name of at most kMaxNameLength bytes, with its length) is checked first,
// so walking entries of one known name skips the search for the NUL.
struct EntryHeader
{
    int64_t nameLength;
    int64_t payloadAt;
    int64_t length;
};

bool readEntryHeader(const char* buffer, int64_t offset, int64_t end, const char* expected, size_t expectedLength,
                     EntryHeader& header)
{
    const char* entry = buffer + offset;
    const size_t room = static_cast<size_t>(end - offset);
    // room must exceed expectedLength because the comparison includes the NUL; without the NUL, a
    // longer name that merely begins with the expected one would match too.
    if (room > expectedLength && std::memcmp(entry, expected, expectedLength + 1) == 0)
        header.nameLength = static_cast<int64_t>(expectedLength);
    else
    {
        // The search stops at the window's end or one byte past the longest name, whichever comes
        // first, so damaged data can neither be read beyond the window nor cause a long search.
        const void* nul = std::memchr(entry, 0, std::min<size_t>(room, Serializable::kMaxNameLength + 1));
        if (nul == nullptr)
            return false;
        header.nameLength = static_cast<const char*>(nul) - entry;
    }
    const int64_t lengthAt = offset + header.nameLength + 1;
    if (lengthAt + 4 > end)
        return false;
    header.length = getU32(buffer + lengthAt);
    header.payloadAt = lengthAt + 4;
    // The sums are 64-bit, so a damaged length such as 0xFFFFFFFF stays a large positive number
    // and fails here instead of wrapping. An entry that passes lies wholly inside the window,
    // which is why callers may narrow its offsets to 32 bits.
    return header.length <= end - header.payloadAt;
}

bool sameName(const char* entry, const EntryHeader& header, const char* name, size_t nameLength)
{
    return header.nameLength == static_cast<int64_t>(nameLength) && std::memcmp(entry, name, nameLength) == 0;
}
} // namespace

ChunkException::~ChunkException() = default;

// Copies the message into a fixed member array and cuts it to fit, so building the exception
// allocates nothing and the caller's text may be a local buffer, as it is in checkWhole.
ChunkException::ChunkException(const char* message) noexcept
{
    if (message == nullptr)
        message = "";
    const size_t n = std::min(std::strlen(message), sizeof m_message - 1);
    std::memcpy(m_message, message, n);
    m_message[n] = '\0';
}

// ---------------------------------------------------------------- scopes

Serializable::WriteScope::WriteScope(Serializable& owner, char* buffer, int32_t capacity)
    : m_owner(owner)
{
    // getChunkSize has already checked that the object is idle before it sets this flag. In a
    // counting pass no buffer is kept, and the capacity is only the upper bound that reserve
    // compares with.
    if (owner.m_count_only)
    {
        owner.m_buffer = nullptr;
        owner.m_capacity = kCountingCapacity;
    }
    else
    {
        // The check comes before any member is changed. A constructor that throws does not run its
        // destructor, so a pass already running on this object keeps its state.
        if (!owner.m_idle)
            throw ChunkException(kWriteBusy);
        owner.m_buffer = buffer;
        // Without a buffer the capacity is zero, so reserve refuses the first entry before
        // anything is copied to a null pointer.
        owner.m_capacity = buffer == nullptr ? 0 : std::max<int32_t>(capacity, 0);
    }
    owner.m_idle = false;
    owner.m_position = 0;
    owner.m_list_start_index.clear();
}

Serializable::WriteScope::~WriteScope()
{
    m_owner.resetState();
}

// The number of bytes written or counted so far. It must be taken while the scope is alive,
// because the destructor sets the position back to zero.
int32_t Serializable::WriteScope::finish() const
{
    return m_owner.m_position;
}

Serializable::ReadScope::ReadScope(Serializable& owner, const char* buffer, int32_t size)
    : m_owner(owner)
{
    if (!owner.m_idle)
        throw ChunkException(kReadBusy);
    // An empty chunk is valid even with a null buffer: every lookup then finds nothing, and the
    // named reads return their defaults.
    if (size < 0 || (buffer == nullptr && size > 0))
        throw ChunkException("Chunk to read is invalid");
    owner.m_idle = false;
    owner.m_read_buffer = buffer;
    owner.m_read_start = 0;
    owner.m_read_size = size;
    owner.m_list_start_index.clear();
    owner.m_list_read_size.clear();
}

Serializable::ReadScope::~ReadScope()
{
    m_owner.resetState();
}

// Brings the object back to idle after a pass, whether it ended normally or by an exception.
// m_count_only is left alone, since getChunkSize owns that flag and clears it itself.
void Serializable::resetState()
{
    m_buffer = nullptr;
    m_read_buffer = nullptr;
    m_position = 0;
    m_capacity = 0;
    m_idle = true;
    m_list_start_index.clear();
    m_list_read_size.clear();
    m_read_start = 0;
    m_read_size = 0;
    // clear() would keep the memory. Swapping with an empty vector releases it, so an object that
    // lives on after loading does not hold on to its index.
    if (m_index.capacity() > 0)
        std::vector<IndexEntry>().swap(m_index);
    m_index_built = false;
    m_lookups = 0;
}

// Resets before throwing, so the object is already idle when the exception leaves. The scope's
// destructor resets again during unwinding, which does no harm.
void Serializable::throwChunkException(const char* message)
{
    resetState();
    throw ChunkException(message);
}

// Finds the size by running writeChunk with counting switched on, so size and content come from
// the same code. An object in the middle of a pass is refused before the flag is touched.
int32_t Serializable::getChunkSize()
{
    if (!m_idle)
        throw ChunkException(kWriteBusy);
    // Clears the flag on an exception as well; left set, it would make the next real write count
    // bytes without storing any.
    struct CountGuard
    {
        Serializable& s;
        ~CountGuard() { s.m_count_only = false; }
    } guard{*this};
    m_count_only = true;
    return writeChunk(nullptr, kCountingCapacity);
}

// Walks the top-level entries and throws at the first one that does not fit, whereas a lookup
// would just report the field as absent. It does not look inside lists or nested objects. Empty
// data passes.
void Serializable::checkWhole(const char* data, int32_t size)
{
    if (size <= 0)
        return;
    if (data == nullptr)
        throw ChunkException("Read: the data is missing");
    const int64_t end = size;
    EntryHeader header{};
    int64_t offset = 0;
    while (offset < end)
    {
        if (!readEntryHeader(data, offset, end, "", 0, header))
        {
            // The name as far as it goes, cut for the message.
            const char* name = data + offset;
            const size_t room = static_cast<size_t>(end - offset);
            const size_t nameLength = std::min<size_t>(strnlen(name, std::min<size_t>(room, 64)), 64);
            char text[256];
            const int64_t lengthAt = offset + static_cast<int64_t>(nameLength) + 1;
            // With a readable name and length field the message can say what is lacking. For 12
            // bytes holding "gain", its NUL and a length of 16, the payload starts at byte 9, so
            // the message says 16 bytes needed, 3 remain. Otherwise only the position is reported.
            if (lengthAt + 4 <= end && nameLength < room && name[nameLength] == '\0')
                std::snprintf(text, sizeof text,
                              "Read: the data is cut short: its entry \"%.*s\" needs %u bytes, %lld remain",
                              static_cast<int>(nameLength), name, static_cast<unsigned>(getU32(data + lengthAt)),
                              static_cast<long long>(end - lengthAt - 4));
            else
                std::snprintf(text, sizeof text, "Read: the data is cut short or damaged after byte %lld of %lld",
                              static_cast<long long>(offset), static_cast<long long>(end));
            throw ChunkException(text);
        }
        // Even an entry with an empty name and payload takes five bytes, so the walk moves forward
        // each time and must end.
        offset = header.payloadAt + header.length;
    }
}

// Two passes: the first gives the buffer size, the second fills it. The object must not change in
// between, because a larger second pass would exceed the capacity and throw.
std::vector<char> Serializable::toBytes()
{
    const int32_t size = getChunkSize();
    std::vector<char> bytes(static_cast<size_t>(size));
    const int32_t written = writeChunk(bytes.data(), size);
    bytes.resize(static_cast<size_t>(written));
    return bytes;
}

// ---------------------------------------------------------------- writing

void Serializable::reserve(int64_t entrySize)
{
    // Added in 64 bits, so a large entry cannot wrap around to a small sum and slip through. On
    // failure the whole pass is abandoned.
    if (static_cast<int64_t>(m_position) + entrySize > static_cast<int64_t>(m_capacity))
        throwChunkException(kTooSmall);
}

// Makes no bounds check itself, so the space has to be reserved beforehand. A counting pass takes
// the same path and only moves the position.
void Serializable::putBytes(const void* bytes, int32_t count)
{
    if (!m_count_only && count > 0)
        std::memcpy(m_buffer + m_position, bytes, static_cast<size_t>(count));
    m_position += count;
}

void Serializable::putU32(uint32_t value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    putBytes(b, 4);
}

void Serializable::putName(const char* name)
{
    putBytes(name, static_cast<int32_t>(std::strlen(name)) + 1);
}

// The 9 bytes beside the name are its NUL, the length field and the value, so an entry named "vol"
// takes 12. Named values may not be written while a list is open, since lists hold only entries
// called "elem".
void Serializable::writeInt(const char* name, int32_t value)
{
    STRELO_ASSERT(m_list_start_index.empty());
    reserve(nameLength(name) + 9);
    putName(name);
    putU32(4);
    putU32(static_cast<uint32_t>(value));
}

void Serializable::writeFloat(const char* name, float value)
{
    STRELO_ASSERT(m_list_start_index.empty());
    reserve(nameLength(name) + 9);
    putName(name);
    putU32(4);
    putU32(floatBits(value));
}

// An encoded float is four words: the value's bits, their complement, and
// two zero words kept free for later use. Decoding takes the first word.
void Serializable::writeFloatRecord(const char* name, float value)
{
    STRELO_ASSERT(m_list_start_index.empty());
    // 21 is the name's NUL, the four-byte length field and the 16 bytes of the four words.
    reserve(nameLength(name) + 21);
    putName(name);
    putU32(16);
    const uint32_t bits = floatBits(value);
    putU32(bits);
    putU32(~bits);
    putU32(0);
    putU32(0);
}

void Serializable::writeString(const char* name, const std::string& text)
{
    STRELO_ASSERT(m_list_start_index.empty());
    const int32_t n = textLength(text);
    // The 6 bytes are the name's NUL, the length field and the text's own NUL. The stored length
    // is n + 1, as that NUL belongs to the payload; textOf refuses text without one.
    reserve(static_cast<int64_t>(nameLength(name)) + n + 6);
    putName(name);
    putU32(static_cast<uint32_t>(n + 1));
    putBytes(text.data(), n);
    putBytes("", 1);
}

// The block has a fixed entry name, and a lookup returns the first match, so only one block per
// object can be read back. An empty block may have a null pointer.
void Serializable::writeBuffer(int32_t byteCount, const void* bytes)
{
    STRELO_ASSERT(m_list_start_index.empty());
    if (byteCount < 0 || (bytes == nullptr && byteCount > 0))
        throwChunkException("Chunk byte block is invalid");
    reserve(static_cast<int64_t>(nameLength(kBufferEntryName)) + 5 + byteCount);
    putName(kBufferEntryName);
    putU32(static_cast<uint32_t>(byteCount));
    putBytes(bytes, byteCount);
}

// Writes a zero length and remembers where it stands, because the size is known only once the
// elements are written. Each beginList needs its endList; the remembered places form a stack, so
// the innermost list is closed first.
void Serializable::beginList(const char* name)
{
    reserve(nameLength(name) + 5);
    putName(name);
    m_list_start_index.push_back(m_position);
    putU32(0);
}

void Serializable::writeIntElement(int32_t value)
{
    STRELO_ASSERT(!m_list_start_index.empty());
    reserve(9);
    putName(kElementName);
    putU32(4);
    putU32(static_cast<uint32_t>(value));
}

void Serializable::writeFloatElement(float value)
{
    STRELO_ASSERT(!m_list_start_index.empty());
    reserve(9);
    putName(kElementName);
    putU32(4);
    putU32(floatBits(value));
}

void Serializable::writeStringElement(const std::string& text)
{
    STRELO_ASSERT(!m_list_start_index.empty());
    const int32_t n = textLength(text);
    // Five bytes for "elem" with its NUL, four for the length field and one for the text's NUL
    // make the 10.
    reserve(static_cast<int64_t>(n) + 10);
    putName(kElementName);
    putU32(static_cast<uint32_t>(n + 1));
    putBytes(text.data(), n);
    putBytes("", 1);
}

void Serializable::endList()
{
    STRELO_ASSERT(!m_list_start_index.empty());
    const int32_t field = m_list_start_index.back();
    m_list_start_index.pop_back();
    // The length covers what follows the four-byte length field. With the field at 10 and the
    // position now 27, the elements fill 14 to 26 and the length is 13, the size of one int
    // element.
    const auto length = static_cast<uint32_t>(m_position - field - 4);
    if (!m_count_only)
    {
        char* p = m_buffer + field;
        p[0] = static_cast<char>(length & 0xFF);
        p[1] = static_cast<char>((length >> 8) & 0xFF);
        p[2] = static_cast<char>((length >> 16) & 0xFF);
        p[3] = static_cast<char>((length >> 24) & 0xFF);
    }
}

// The nested object writes a chunk of its own straight into the rest of this buffer, using its own
// position and scope. Its entries therefore cannot mix with the names of the outer object.
void Serializable::writeNamedObject(const char* name, Serializable& object)
{
    const int32_t headerSize = nameLength(name) + 5;
    // The nested object counts itself with its own flag. Its size is added without touching the
    // buffer, which does not exist in this pass, and reserve runs first so that the 32-bit sum
    // below cannot overflow.
    if (m_count_only)
    {
        const int32_t inner = object.getChunkSize();
        reserve(static_cast<int64_t>(headerSize) + inner);
        m_position += headerSize + inner;
        return;
    }
    reserve(headerSize);
    putName(name);
    const int32_t field = m_position;
    putU32(0);
    const int32_t inner = object.writeChunk(m_buffer + m_position, m_capacity - m_position);
    // The result is checked before it moves the position, so that an impossible size cannot carry
    // later writes outside the buffer.
    if (inner < 0 || inner > m_capacity - m_position)
        throwChunkException(kTooSmall);
    m_position += inner;
    const auto length = static_cast<uint32_t>(inner);
    char* p = m_buffer + field;
    p[0] = static_cast<char>(length & 0xFF);
    p[1] = static_cast<char>((length >> 8) & 0xFF);
    p[2] = static_cast<char>((length >> 16) & 0xFF);
    p[3] = static_cast<char>((length >> 24) & 0xFF);
}

void Serializable::writeObject(const char* name, Serializable& object)
{
    STRELO_ASSERT(m_list_start_index.empty());
    writeNamedObject(name, object);
}

void Serializable::writeObjectElement(Serializable& object)
{
    STRELO_ASSERT(!m_list_start_index.empty());
    writeNamedObject(kElementName, object);
}

// ---------------------------------------------------------------- reading

// Searches the current window. An entry whose name, length or payload runs
// past the window end (or whose name is longer than any name we write) ends
// the search as not found; nothing outside the window is ever read. The
// first entry of that name is the one found.
//
// An object reads its fields one lookup each, so scanning its window every
// time costs fields squared: a large object (a kit, a riff's state) gets a
// name index of its window instead, once it has asked often enough for the
// index to pay. Lists keep scanning: their elements are taken in order, so
// the next one is always the first entry of the window.
Serializable::Field Serializable::findField(const char* name) const
{
    if (m_read_buffer == nullptr || name == nullptr)
        return Field{};
    const size_t nameLength = std::strlen(name);
    if (nameLength > static_cast<size_t>(kMaxNameLength))
        return Field{}; // no entry has a name this long
    // With no list open the window is the whole chunk, so one index serves the entire read pass,
    // and it is still right after a list was opened and closed. Lookups inside a list are not
    // counted towards it.
    if (m_list_start_index.empty() && (m_index_built || ++m_lookups > kScansBeforeIndex))
        return indexedField(name, nameLength);
    return scanField(name, nameLength);
}

namespace
{
// FNV-1a over the name's bytes. The hash only narrows the search: indexedField compares length and
// bytes as well, so two names with one hash cost a little time but never return the wrong field.
uint32_t nameHash(const char* name, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < length; ++k)
        h = (h ^ static_cast<unsigned char>(name[k])) * 16777619u;
    return h;
}
} // namespace

Serializable::Field Serializable::indexedField(const char* name, size_t nameLength) const
{
    if (!m_index_built)
    {
        m_index_built = true;
        m_index.clear();
        const int64_t end = static_cast<int64_t>(m_read_start) + m_read_size;
        EntryHeader header{};
        // Stops at the first entry that does not fit, as scanField does. Entries before the damage
        // remain available and those after it count as absent.
        for (int64_t offset = m_read_start;
             offset < end && readEntryHeader(m_read_buffer, offset, end, "", 0, header);
             offset = header.payloadAt + header.length)
        {
            m_index.push_back({nameHash(m_read_buffer + offset, static_cast<size_t>(header.nameLength)),
                               static_cast<int32_t>(offset), static_cast<int32_t>(header.nameLength),
                               static_cast<int32_t>(header.payloadAt), static_cast<int32_t>(header.length)});
        }
        // Equal hashes are ordered by position, so the first of several entries with one name is
        // found first, the same one a scan would return.
        std::sort(m_index.begin(), m_index.end(), [](const IndexEntry& a, const IndexEntry& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.nameAt < b.nameAt;
        });
    }
    const uint32_t hash = nameHash(name, nameLength);
    auto it = std::lower_bound(m_index.begin(), m_index.end(), hash,
                               [](const IndexEntry& e, uint32_t h) { return e.hash < h; });
    for (; it != m_index.end() && it->hash == hash; ++it)
    {
        if (it->nameLength == static_cast<int32_t>(nameLength) &&
            std::memcmp(m_read_buffer + it->nameAt, name, nameLength) == 0)
            return Field{it->payloadAt, it->length};
    }
    return Field{};
}

// Steps from entry to entry over whole payloads, so a field of the same name inside a nested
// object or list is not mistaken for one of this object.
Serializable::Field Serializable::scanField(const char* name, size_t nameLength) const
{
    const int64_t end = static_cast<int64_t>(m_read_start) + m_read_size;
    EntryHeader header{};
    for (int64_t offset = m_read_start;
         offset < end && readEntryHeader(m_read_buffer, offset, end, name, nameLength, header);
         offset = header.payloadAt + header.length)
    {
        if (sameName(m_read_buffer + offset, header, name, nameLength))
            return Field{static_cast<int32_t>(header.payloadAt), static_cast<int32_t>(header.length)};
    }
    return Field{};
}

// An absent entry gives the caller's default, while an entry of another size throws, because its
// bytes cannot be an int written by writeInt. The stored type itself is not recorded, so a float
// under this name would be read as its bits.
int32_t Serializable::readInt(const char* name, int32_t defaultValue) const
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(name);
    if (!f.found())
        return defaultValue;
    if (f.length != 4)
        throw ChunkException("Chunk entry has a wrong size");
    return static_cast<int32_t>(getU32(m_read_buffer + f.offset));
}

float Serializable::readFloat(const char* name, float defaultValue) const
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(name);
    if (!f.found())
        return defaultValue;
    if (f.length != 4)
        throw ChunkException("Chunk entry has a wrong size");
    return finiteOr(bitsFloat(getU32(m_read_buffer + f.offset)), defaultValue);
}

float Serializable::readFloatRecord(const char* name, float defaultValue) const
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(name);
    if (!f.found())
        return defaultValue;
    // Only the 16-byte form of writeFloatRecord is accepted; a value stored by writeFloat has 4
    // bytes and throws.
    if (f.length != 16)
        throw ChunkException("Chunk entry has a wrong size");
    return finiteOr(bitsFloat(getU32(m_read_buffer + f.offset)), defaultValue);
}

namespace
{
// Takes the text up to the first NUL inside the payload. An empty payload has no NUL and throws,
// since even an empty text is stored as one byte.
std::string textOf(const char* payload, int32_t length)
{
    const void* nul = std::memchr(payload, 0, static_cast<size_t>(length));
    if (nul == nullptr)
        throw ChunkException("Chunk text is not terminated");
    const auto n = static_cast<const char*>(nul) - payload;
    if (n > Serializable::kMaxTextLength)
        throw ChunkException("Chunk text is too long");
    return std::string(payload, static_cast<size_t>(n));
}
} // namespace

std::string Serializable::readString(const char* name, const std::string& defaultValue) const
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(name);
    if (!f.found())
        return defaultValue;
    return textOf(m_read_buffer + f.offset, f.length);
}

// Copies the whole block or throws; it never cuts it to fit. getBufferSize tells the needed
// capacity beforehand. Zero means either an absent or an empty block.
int32_t Serializable::readBuffer(void* destination, int32_t capacity) const
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(kBufferEntryName);
    if (!f.found())
        return 0;
    if (f.length > capacity || (destination == nullptr && f.length > 0))
        throw ChunkException("Chunk byte block is too large");
    if (f.length > 0)
        std::memcpy(destination, m_read_buffer + f.offset, static_cast<size_t>(f.length));
    return f.length;
}

int32_t Serializable::getBufferSize() const
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(kBufferEntryName);
    return f.found() ? f.length : 0;
}

// Saves the current window and narrows it to the list's payload. When it returns false nothing was
// saved, so closeList must not be called. In reading, m_list_start_index holds window starts; in
// writing, the places of length fields.
bool Serializable::openList(const char* name)
{
    const Field f = findField(name);
    if (!f.found())
        return false;
    m_list_start_index.push_back(m_read_start);
    m_list_read_size.push_back(m_read_size);
    m_read_start = f.offset;
    m_read_size = f.length;
    return true;
}

// Counts from the window's start without moving it, so after some elements have been taken it
// gives those still left. Call it before a read loop, because taking one element too many throws.
int32_t Serializable::countElements() const
{
    if (m_read_buffer == nullptr)
        return 0;
    int32_t count = 0;
    const size_t elementLength = std::strlen(kElementName);
    const int64_t end = static_cast<int64_t>(m_read_start) + m_read_size;
    EntryHeader header{};
    for (int64_t offset = m_read_start;
         offset < end && readEntryHeader(m_read_buffer, offset, end, kElementName, elementLength, header);
         offset = header.payloadAt + header.length)
    {
        if (sameName(m_read_buffer + offset, header, kElementName, elementLength))
            ++count;
    }
    return count;
}

// Finds the next element and moves the window's start just past it, leaving the end where it was.
// With three int elements in a window at 100 of size 39, the first payload is at 109; afterwards
// the window starts at 113 with size 26.
Serializable::Field Serializable::takeElement()
{
    STRELO_ASSERT(!m_list_start_index.empty());
    const Field f = findField(kElementName);
    if (!f.found())
        throw ChunkException("Chunk list has no element left");
    const int32_t end = m_read_start + m_read_size;
    m_read_start = f.offset + f.length;
    m_read_size = end - m_read_start;
    return f;
}

int32_t Serializable::readIntElement()
{
    const Field f = takeElement();
    if (f.length != 4)
        throw ChunkException("Chunk entry has a wrong size");
    return static_cast<int32_t>(getU32(m_read_buffer + f.offset));
}

float Serializable::readFloatElement()
{
    const Field f = takeElement();
    if (f.length != 4)
        throw ChunkException("Chunk entry has a wrong size");
    return bitsFloat(getU32(m_read_buffer + f.offset));
}

std::string Serializable::readStringElement()
{
    const Field f = takeElement();
    return textOf(m_read_buffer + f.offset, f.length);
}

// The element is already taken when the object starts reading, so the next call continues with the
// following element. The object sees only its own bytes.
void Serializable::readObjectElement(Serializable& object)
{
    const Field f = takeElement();
    object.readChunk(m_read_buffer + f.offset, f.length);
}

// Restores the window from before openList. Elements not taken are simply skipped, and entries
// before and after the list can be found again.
void Serializable::closeList()
{
    STRELO_ASSERT(!m_list_start_index.empty());
    STRELO_ASSERT(!m_list_read_size.empty());
    m_read_start = m_list_start_index.back();
    m_read_size = m_list_read_size.back();
    m_list_start_index.pop_back();
    m_list_read_size.pop_back();
}

// Hands the object just its own slice of the chunk, which it reads with its own window and index.
// When the entry is absent the object is left untouched and the caller decides what that means.
bool Serializable::readObject(const char* name, Serializable& object)
{
    STRELO_ASSERT(m_list_start_index.empty());
    const Field f = findField(name);
    if (!f.found())
        return false;
    object.readChunk(m_read_buffer + f.offset, f.length);
    return true;
}

} // namespace OMVELA
