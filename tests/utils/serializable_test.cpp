/*
 * Checks the named-entry format of Serializable from both sides: bytes written, bytes read back,
 * and data that is damaged or misused. An entry is a name with its NUL, a four-byte length, low
 * byte first, and a payload; lists and child objects are entries whose payload holds further
 * entries. Leaf and Tree supply the ordinary round trips, RawChunk builds entries by hand, and
 * small structs inside the tests set up single situations. A WriteScope or ReadScope marks the
 * object as busy, so several tests check isIdle() after a success or an exception.
 */
#include "utils/Serializable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using OMVELA::ChunkException;
using OMVELA::Serializable;

namespace
{

std::vector<unsigned char> bytesOf(const std::vector<char>& v)
{
    return std::vector<unsigned char>(v.begin(), v.end());
}

// One object that uses every entry kind; its fields are public for the tests.
struct Leaf : Serializable
{
    int32_t i = 0;
    float f = 0.0f;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        // The scope claims the object until the function is left, by return or by exception, and
        // finish() gives the number of bytes used.
        WriteScope scope(*this, buffer, capacity);
        writeInt("i", i);
        writeFloat("f", f);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        i = readInt("i", i);
        f = readFloat("f", f);
    }
};

// Covers ints, floats, the encoded float record, text, a byte block, lists and a child object. A
// field added here needs a line in both writeChunk() and readChunk() with the same name, and in
// fullTree() a value other than its default, or the round trip would not notice its loss.
struct Tree : Serializable
{
    int32_t number = 7;
    float gain = 0.5f;
    float encoded = 0.25f;
    std::string title = "title";
    std::vector<char> block;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> texts;
    Leaf child;
    std::vector<Leaf> leaves;
    bool writeNestedList = false;

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("number", number);
        writeFloat("gain", gain);
        writeFloatRecord("encoded", encoded);
        writeString("title", title);
        writeBuffer(static_cast<int32_t>(block.size()), block.data());
        beginList("ints");
        for (int32_t v : ints)
            writeIntElement(v);
        endList();
        beginList("floats");
        for (float v : floats)
            writeFloatElement(v);
        endList();
        beginList("texts");
        for (const auto& t : texts)
            writeStringElement(t);
        if (writeNestedList)
        {
            beginList("inner");
            writeIntElement(99);
            endList();
        }
        endList();
        writeObject("child", child);
        beginList("leaves");
        for (auto& l : leaves)
            writeObjectElement(l);
        endList();
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        // The current value is passed as the fallback, so a missing entry leaves the field as it
        // was. The lists below behave differently: they are cleared first, so a missing list ends
        // up empty.
        number = readInt("number", number);
        gain = readFloat("gain", gain);
        encoded = readFloatRecord("encoded", encoded);
        title = readString("title", title);
        // The vector is sized from the stored entry before the copy, because readBuffer() throws
        // when the entry is longer than the destination.
        block.assign(static_cast<size_t>(getBufferSize()), 0);
        readBuffer(block.data(), static_cast<int32_t>(block.size()));
        ints.clear();
        if (openList("ints"))
        {
            // The count is taken once, before the first element is read, and bounds the loop:
            // reading past the last element throws.
            for (int32_t n = countElements(); n > 0; --n)
                ints.push_back(readIntElement());
            closeList();
        }
        floats.clear();
        if (openList("floats"))
        {
            for (int32_t n = countElements(); n > 0; --n)
                floats.push_back(readFloatElement());
            closeList();
        }
        texts.clear();
        if (openList("texts"))
        {
            const int32_t n = countElements();
            for (int32_t k = 0; k < n; ++k)
                texts.push_back(readStringElement());
            closeList();
        }
        // The result is ignored: without a child entry, the child keeps its fields.
        readObject("child", child);
        leaves.clear();
        if (openList("leaves"))
        {
            // The elements must exist before they are read, since readObjectElement() fills an
            // object in place.
            leaves.resize(static_cast<size_t>(countElements()));
            for (auto& l : leaves)
                readObjectElement(l);
            closeList();
        }
    }
};

Tree fullTree()
{
    // The values differ from the defaults, so a field skipped by the writer or the reader cannot
    // pass for a correct one. The zero in the middle of the block shows that its length, not a
    // NUL, marks its end.
    Tree t;
    t.number = -123456;
    t.gain = 3.75f;
    t.encoded = -1.0e-20f;
    t.title = "Jazz Trumpet";
    t.block = {1, 2, 3, 0, 5};
    t.ints = {1, -2, 3};
    t.floats = {0.5f, -0.25f};
    t.texts = {"", "one", "two words"};
    t.child.i = 42;
    t.child.f = 1.5f;
    t.leaves.resize(2);
    t.leaves[0].i = 10;
    t.leaves[1].f = -8.0f;
    return t;
}

// Writes raw entries for reader tests.
struct RawChunk
{
    std::vector<char> bytes;
    // Neither name nor payload is checked, so tests can build entries that the writer itself would
    // not produce. The length goes out low byte first: 300 would become 2C 01 00 00.
    RawChunk& entry(const std::string& name, const std::vector<char>& payload)
    {
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back('\0');
        const auto n = static_cast<uint32_t>(payload.size());
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    RawChunk& intEntry(const std::string& name, int32_t v)
    {
        std::vector<char> p(4);
        std::memcpy(p.data(), &v, 4);
        return entry(name, p);
    }
};

} // namespace

TEST(Serializable, IntAndStringEntriesAreByteExact)
{
    struct One : Serializable
    {
        bool text = false;
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            if (text)
                writeString("a", "ab");
            else
                writeInt("a", 1);
            return s.finish();
        }
        void readChunk(const char*, int32_t) override {}
    } one;
    // "a" and its NUL, the length 4, then the value 1: 2 + 4 + 4 = 10 bytes.
    EXPECT_EQ(bytesOf(one.toBytes()), (std::vector<unsigned char>{0x61, 0, 4, 0, 0, 0, 1, 0, 0, 0}));
    one.text = true;
    // The stored length of a text includes its NUL, so "ab" has length 3.
    EXPECT_EQ(bytesOf(one.toBytes()), (std::vector<unsigned char>{0x61, 0, 3, 0, 0, 0, 0x61, 0x62, 0}));
}

TEST(Serializable, EntrySizesFollowTheirKinds)
{
    struct Sizes : Serializable
    {
        int kind = 0;
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            switch (kind)
            {
            case 0: writeFloat("name", 1.0f); break;
            case 1: writeFloatRecord("name", 1.0f); break;
            case 2: writeString("name", ""); break;
            case 3: writeBuffer(3, "xyz"); break;
            case 4: beginList("name"); endList(); break;
            case 5: beginList("name"); writeIntElement(1); writeStringElement("ab"); endList(); break;
            }
            return s.finish();
        }
        void readChunk(const char*, int32_t) override {}
    } s;
    // The name takes 4 bytes, its NUL and the length 5 more. A float adds 4 (9), an encoded float
    // 16 (21), an empty text its NUL (6). A byte block adds 31 to its data. List elements carry a
    // four-letter name of their own, hence 9 each before the payload.
    const int32_t expected[] = {4 + 9, 4 + 21, 4 + 0 + 6, 31 + 3, 4 + 5, 4 + 5 + (9 + 4) + (9 + 3)};
    for (int k = 0; k < 6; ++k)
    {
        s.kind = k;
        // getChunkSize() and toBytes() both go through writeChunk() and have to agree, since a
        // caller allocates from the first and then writes.
        EXPECT_EQ(s.getChunkSize(), expected[k]) << "kind " << k;
        EXPECT_EQ(static_cast<int32_t>(s.toBytes().size()), expected[k]) << "kind " << k;
    }
}

TEST(Serializable, RoundTripOfEveryKindAndCountMatchesWrite)
{
    Tree in = fullTree();
    const int32_t size = in.getChunkSize();
    std::vector<char> buffer(static_cast<size_t>(size));
    ASSERT_EQ(in.writeChunk(buffer.data(), size), size);
    EXPECT_TRUE(in.isIdle());

    Tree out;
    out.readChunk(buffer.data(), size);
    EXPECT_TRUE(out.isIdle());
    EXPECT_EQ(out.number, in.number);
    EXPECT_EQ(out.gain, in.gain);
    EXPECT_EQ(out.encoded, in.encoded);
    EXPECT_EQ(out.title, in.title);
    EXPECT_EQ(out.block, in.block);
    EXPECT_EQ(out.ints, in.ints);
    EXPECT_EQ(out.floats, in.floats);
    EXPECT_EQ(out.texts, in.texts);
    EXPECT_EQ(out.child.i, 42);
    EXPECT_EQ(out.child.f, 1.5f);
    ASSERT_EQ(out.leaves.size(), 2u);
    EXPECT_EQ(out.leaves[0].i, 10);
    EXPECT_EQ(out.leaves[1].f, -8.0f);
}

// Data from outside must be whole: every cut of a chunk, and every byte
// added after it, is refused with the entry or place where it breaks; the
// whole chunk and an empty one pass.
TEST(Serializable, CheckWholeRefusesEveryCutAndTrailingBytes)
{
    Tree in = fullTree();
    const std::vector<char> bytes = in.toBytes();
    const auto size = static_cast<int32_t>(bytes.size());
    EXPECT_NO_THROW(Serializable::checkWhole(bytes.data(), size));
    EXPECT_NO_THROW(Serializable::checkWhole(nullptr, 0));
    for (int32_t cut = 1; cut < size; ++cut) {
        bool refused = false;
        try {
            Serializable::checkWhole(bytes.data(), cut);
        } catch (const ChunkException& e) {
            refused = std::string(e.getMessage()).rfind("Read: the data is cut short", 0) == 0;
        }
        // A cut that falls exactly between two entries leaves whole entries.
        bool boundary = false;
        // Walks the uncut bytes entry by entry, each name + 5 + length long. With "number" first,
        // at goes from 0 to 6 + 5 + 4 = 15, so a cut at 15 is a boundary and one at 14 or 16 is
        // not.
        for (int32_t at = 0; at < cut;) {
            const size_t name = std::strlen(bytes.data() + at);
            uint32_t length = 0;
            std::memcpy(&length, bytes.data() + at + name + 1, 4);
            at += static_cast<int32_t>(name + 5 + length);
            boundary = at == cut;
        }
        EXPECT_EQ(refused, !boundary) << "cut at " << cut << " of " << size;
    }
    // The entry running past the end is named.
    try {
        Serializable::checkWhole(bytes.data(), size - 1);
        ADD_FAILURE() << "a chunk one byte short passed";
    } catch (const ChunkException& e) {
        EXPECT_NE(std::string(e.getMessage()).find("needs"), std::string::npos) << e.getMessage();
    }
    // One tail has no NUL, one holds a five-byte empty entry and two bytes over, and one claims a
    // length of FFFFFFFF. The count in the last constructor is needed because the literal contains
    // a NUL.
    for (const std::string& tail : {std::string("x"), std::string(7, '\0'), std::string("name\0\xff\xff\xff\xff", 9)}) {
        std::vector<char> longer = bytes;
        longer.insert(longer.end(), tail.begin(), tail.end());
        EXPECT_THROW(Serializable::checkWhole(longer.data(), static_cast<int32_t>(longer.size())), ChunkException);
    }
}

TEST(Serializable, EncodedFloatKeepsSpecialValues)
{
    for (float v : {0.0f, -0.0f, 1.0e-42f, 3.4e38f, -7.125f})
    {
        Tree in;
        in.encoded = v;
        std::vector<char> b = in.toBytes();
        Tree out;
        out.encoded = 99.0f;
        out.readChunk(b.data(), static_cast<int32_t>(b.size()));
        // Compared as bytes, because 0.0f == -0.0f would hide a lost sign. The 99.0f set before
        // the read shows up if the entry is not read at all.
        EXPECT_EQ(std::memcmp(&out.encoded, &v, 4), 0) << v;
    }
}

TEST(Serializable, CapacityExactFitsAndOneByteLessThrows)
{
    Tree in = fullTree();
    const int32_t size = in.getChunkSize();
    std::vector<char> buffer(static_cast<size_t>(size));
    EXPECT_EQ(in.writeChunk(buffer.data(), size), size);
    // Every shorter capacity fails, wherever the entry that overflows sits.
    for (int32_t cap : {size - 1, size - 5, 10, 0})
    {
        try
        {
            in.writeChunk(buffer.data(), cap);
            ADD_FAILURE() << "no exception at capacity " << cap;
        }
        catch (const ChunkException& e)
        {
            EXPECT_STREQ(e.what(), "Chunk buffer is too small");
        }
        EXPECT_TRUE(in.isIdle());
        EXPECT_TRUE(in.child.isIdle());
    }
    EXPECT_EQ(in.writeChunk(buffer.data(), size), size);
}

TEST(Serializable, MissingEntriesKeepDefaultsAndFirstDuplicateWins)
{
    RawChunk raw;
    // A repeated name yields its first value, and an unknown one is passed over. The remaining
    // scalar fields keep what they held before the call, the child's 77 included.
    raw.intEntry("number", 5).intEntry("number", 6).intEntry("unknown", 1);
    Tree t;
    t.child.i = 77;
    t.readChunk(raw.bytes.data(), static_cast<int32_t>(raw.bytes.size()));
    EXPECT_EQ(t.number, 5);
    EXPECT_EQ(t.gain, 0.5f);
    EXPECT_EQ(t.title, "title");
    EXPECT_EQ(t.child.i, 77);
    EXPECT_TRUE(t.ints.empty());
}

TEST(Serializable, ReorderedEntriesReadTheSame)
{
    // Write each entry on its own, then glue them in reverse order.
    Leaf a;
    a.i = 3;
    a.f = 2.5f;
    std::vector<char> b = a.toBytes();
    ASSERT_EQ(b.size(), 20u); // "i" int then "f" float, 10 bytes each
    // Moves "f" to bytes 0 to 9 and "i" to 10 to 19, while Leaf still asks for "i" first, so the
    // lookup must go by name and not by position.
    std::vector<char> reversed(b.begin() + 10, b.end());
    reversed.insert(reversed.end(), b.begin(), b.begin() + 10);
    Leaf c;
    c.readChunk(reversed.data(), 20);
    EXPECT_EQ(c.i, 3);
    EXPECT_EQ(c.f, 2.5f);
}

TEST(Serializable, EmptyListOpensWithNoElements)
{
    Tree in; // all lists empty
    std::vector<char> b = in.toBytes();
    Tree out;
    out.ints = {1};
    out.readChunk(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_TRUE(out.ints.empty());
    EXPECT_TRUE(out.leaves.empty());
}

TEST(Serializable, ListInsideListCountsEveryElement)
{
    Tree in;
    in.texts = {"x"};
    in.writeNestedList = true; // "inner" is not an element: two entries, one "elem"
    std::vector<char> b = in.toBytes();
    Tree out;
    out.readChunk(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(out.texts, std::vector<std::string>{"x"});
}

TEST(Serializable, NestedUseOfTheSameObjectThrows)
{
    struct SelfWriter : Serializable
    {
        bool fromRead = false;
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            writeInt("x", 1);
            // The counting pass skips the nested call, which is left for the pass that really
            // writes. The inner writeChunk() stops at its own WriteScope, so there is no endless
            // recursion.
            if (!isCounting())
            {
                char other[64];
                writeChunk(other, 64);
            }
            return s.finish();
        }
        void readChunk(const char*, int32_t) override
        {
            ReadScope s(*this, nullptr, 0);
            char other[64];
            writeChunk(other, 64);
        }
    } obj;
    char buf[64];
    // Write inside a write, then write inside a read. Both report the operation that was
    // attempted, so both messages start with "Write:".
    for (bool read : {false, true})
    {
        try
        {
            if (read)
                obj.readChunk(buf, 0);
            else
                obj.writeChunk(buf, 64);
            ADD_FAILURE();
        }
        catch (const ChunkException& e)
        {
            EXPECT_STREQ(e.what(), "Write: Already reading or writing a chunck");
        }
        EXPECT_TRUE(obj.isIdle());
    }
}

TEST(Serializable, ReadWhileReadingThrowsReadMessage)
{
    struct Reentrant : Serializable
    {
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            return s.finish();
        }
        int depth = 0;
        void readChunk(const char* b, int32_t n) override
        {
            ReadScope s(*this, b, n);
            // The limit ends the recursion should the second ReadScope not throw. Normally depth
            // stays at 1, as the throw comes before the second increment.
            if (++depth < 3)
                readChunk(b, n);
        }
    } obj;
    try
    {
        obj.readChunk("", 0);
        ADD_FAILURE();
    }
    catch (const ChunkException& e)
    {
        EXPECT_STREQ(e.what(), "Read: Already reading or writing a chunck");
    }
    EXPECT_TRUE(obj.isIdle());
}

TEST(Serializable, FailingChildLeavesParentIdleAndUsable)
{
    Tree in = fullTree();
    std::vector<char> good = in.toBytes();
    // A child whose int entry has a payload of 3 bytes.
    RawChunk badChild;
    // An int needs 4 bytes, so the child throws in the middle of the parent's read. The exception
    // passes through both objects, and both scopes have to release them.
    badChild.entry("i", {1, 2, 3});
    RawChunk raw;
    raw.entry("child", badChild.bytes);
    Tree out;
    EXPECT_THROW(out.readChunk(raw.bytes.data(), static_cast<int32_t>(raw.bytes.size())), ChunkException);
    EXPECT_TRUE(out.isIdle());
    EXPECT_TRUE(out.child.isIdle());
    // Both read and write work again afterwards.
    out.readChunk(good.data(), static_cast<int32_t>(good.size()));
    EXPECT_EQ(out.child.i, 42);
    EXPECT_EQ(out.toBytes(), good);
}

TEST(Serializable, MalformedChunksNeverReadOutside)
{
    std::vector<char> good = fullTree().toBytes();
    // Every truncation either reads with defaults or raises a ChunkException.
    for (size_t n = 0; n < good.size(); ++n)
    {
        // A copy of exactly n bytes, so a read past the cut would leave the vector's contents
        // rather than hit the bytes that follow in good.
        std::vector<char> cut(good.begin(), good.begin() + static_cast<long>(n));
        Tree t;
        try
        {
            t.readChunk(cut.data(), static_cast<int32_t>(n));
        }
        catch (const ChunkException&)
        {
        }
        EXPECT_TRUE(t.isIdle());
    }
    struct Case
    {
        const char* what;
        RawChunk chunk;
    };
    std::vector<Case> cases;
    cases.push_back({"string without NUL", RawChunk().entry("title", {'a', 'b'})});
    cases.push_back({"string too long", RawChunk().entry("title", std::vector<char>(250, 'x'))});
    cases.push_back({"float of 2 bytes", RawChunk().entry("gain", {1, 2})});
    cases.push_back({"encoded float of 4", RawChunk().entry("encoded", {1, 2, 3, 4})});
    cases.push_back({"element missing in list", RawChunk().entry("leaves", {})});
    cases.push_back({"list with non-element", RawChunk().entry("ints", RawChunk().intEntry("x", 1).bytes)});
    for (auto& c : cases)
    {
        Tree t;
        // The label chooses the expectation: cases with "list" in their name have to load, the
        // others have to throw. Renaming a case can therefore change what is tested.
        if (std::string(c.what).find("list") != std::string::npos)
        {
            // countElements gives 0: reading succeeds with an empty list.
            EXPECT_NO_THROW(t.readChunk(c.chunk.bytes.data(), static_cast<int32_t>(c.chunk.bytes.size())))
                << c.what;
        }
        else
        {
            EXPECT_THROW(t.readChunk(c.chunk.bytes.data(), static_cast<int32_t>(c.chunk.bytes.size())),
                         ChunkException)
                << c.what;
        }
        EXPECT_TRUE(t.isIdle());
    }
    // A length field pointing past the end: the entry is not found.
    RawChunk over;
    over.intEntry("number", 9);
    // "number" and its NUL take 7 bytes, so index 7 is the low byte of the length. It turns 4 into
    // 100 in a chunk of 15 bytes, and the entry is treated as absent: number keeps its default 7.
    over.bytes[7] = 100;
    Tree t;
    t.readChunk(over.bytes.data(), static_cast<int32_t>(over.bytes.size()));
    EXPECT_EQ(t.number, 7);
}

// An object of many fields reads each by name, as the large saved objects
// do (a kit, a riff): the same rules hold for it as for a small one.
struct Wide : Serializable
{
    static constexpr int kFields = 40;
    static std::string nameOf(int k)
    {
        // The last field gets a name of the greatest allowed length, to test the limit from
        // inside.
        return k == kFields - 1 ? std::string(Serializable::kMaxNameLength, 'n') : "field_" + std::to_string(k);
    }
    std::vector<int32_t> values = std::vector<int32_t>(kFields, -1);
    int32_t writeChunk(char*, int32_t) override { return 0; }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        // Going backwards rules out a reader that works only when the fields are asked for in
        // stored order.
        for (int k = kFields - 1; k >= 0; --k) // not the stored order
            values[static_cast<size_t>(k)] = readInt(nameOf(k).c_str(), -1);
        // One character over the limit. The test stores an entry with exactly this name, yet the
        // read has to give the default.
        tooLong = readInt(std::string(Serializable::kMaxNameLength + 1, 'n').c_str(), -1);
    }
    int32_t tooLong = 0;
};

TEST(Serializable, ManyFieldsFindTheFirstEntryOfEachNameBeforeAnyBadEntry)
{
    struct Case
    {
        const char* what;
        int duplicateFrom; // fields from here on are stored twice (second copy first), -1 none
        int badAt;         // a bad entry before this field, -1 none
    };
    const Case cases[] = {
        {"every field once", -1, -1},
        {"later fields twice", 20, -1},
        {"entry past the end in the middle", -1, 25},
        {"twice and a bad entry", 10, 30},
    };
    for (const Case& c : cases)
    {
        RawChunk raw;
        std::vector<int32_t> expected(Wide::kFields, -1);
        bool stopped = false;
        for (int k = 0; k < Wide::kFields; ++k)
        {
            if (k == c.badAt)
            {
                // A name longer than any written one ends the walk.
                raw.intEntry(std::string(Serializable::kMaxNameLength + 1, 'x'), 0);
                stopped = true;
            }
            if (c.duplicateFrom >= 0 && k >= c.duplicateFrom)
            {
                // With duplicateFrom 10 and badAt 30, fields 0 to 9 read as k, 10 to 29 as 1000 +
                // k from the copy stored first, and 30 to 39 as -1 because the walk ended before
                // them.
                raw.intEntry(Wide::nameOf(k), 1000 + k);
                if (!stopped)
                    expected[static_cast<size_t>(k)] = 1000 + k;
            }
            raw.intEntry(Wide::nameOf(k), k);
            if (!stopped && expected[static_cast<size_t>(k)] == -1)
                expected[static_cast<size_t>(k)] = k;
        }
        raw.intEntry(std::string(Serializable::kMaxNameLength + 1, 'n'), 5);
        Wide w;
        w.readChunk(raw.bytes.data(), static_cast<int32_t>(raw.bytes.size()));
        EXPECT_EQ(w.values, expected) << c.what;
        EXPECT_EQ(w.tooLong, -1) << c.what;
        EXPECT_TRUE(w.isIdle());
    }
}

TEST(Serializable, ByteBlockLongerThanDestinationThrows)
{
    struct BlockReader : Serializable
    {
        char dest[4] = {};
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            writeBuffer(5, "12345");
            return s.finish();
        }
        void readChunk(const char* b, int32_t n) override
        {
            ReadScope s(*this, b, n);
            // The entry holds 5 bytes and dest 4. The read has to throw rather than copy the part
            // that fits.
            readBuffer(dest, sizeof dest);
        }
    } r;
    std::vector<char> b = r.toBytes();
    EXPECT_THROW(r.readChunk(b.data(), static_cast<int32_t>(b.size())), ChunkException);
    EXPECT_TRUE(r.isIdle());
}

TEST(Serializable, ReadingAnElementBeyondTheListThrows)
{
    struct Greedy : Serializable
    {
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            beginList("l");
            writeIntElement(1);
            endList();
            return s.finish();
        }
        void readChunk(const char* b, int32_t n) override
        {
            ReadScope s(*this, b, n);
            openList("l");
            readIntElement();
            // The list has one element, so the second read fails with the list still open; the
            // object has to become idle even without closeList().
            readIntElement();
        }
    } g;
    std::vector<char> b = g.toBytes();
    EXPECT_THROW(g.readChunk(b.data(), static_cast<int32_t>(b.size())), ChunkException);
    EXPECT_TRUE(g.isIdle());
}

TEST(Serializable, OverlongTextIsCutOnAWholeCharacter)
{
    struct Text : Serializable
    {
        std::string text;
        int32_t writeChunk(char* b, int32_t c) override
        {
            WriteScope s(*this, b, c);
            writeString("t", text);
            return s.finish();
        }
        void readChunk(const char* b, int32_t n) override
        {
            ReadScope s(*this, b, n);
            text = readString("t", "");
        }
    } t;
    // Up to 248 bytes of text are kept. Counted from 1, the letter takes bytes 248 and 249, so a
    // cut at 248 would split it and the text ends at 247.
    t.text = std::string(247, 'a') + "\xC3\xA9" + "tail"; // the two-byte letter straddles the limit
    std::vector<char> b = t.toBytes();
    t.readChunk(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(t.text, std::string(247, 'a'));
    t.text = std::string(248, 'b');
    b = t.toBytes();
    t.readChunk(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(t.text, std::string(248, 'b'));
}

TEST(ChunkException, MessageIsCutTo255Characters)
{
    const std::string longText(300, 'm');
    ChunkException e(longText.c_str());
    EXPECT_EQ(std::strlen(e.what()), 255u);
    ChunkException copy = e;
    EXPECT_STREQ(copy.getMessage(), e.what());
}
