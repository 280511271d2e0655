/*
 * Collects named values of several kinds and replays them through the Serializable writer calls as
 * one chunk. The chained adders append to one list and writeChunk walks it from the front, so a
 * name added twice is written twice. Nothing is checked against what a reader expects. Reading
 * does nothing, so the class serves for writing alone.
 */
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "utils/Serializable.h"

namespace OMVELA::test {

// Writes a chunk with arbitrary entries (in the order added) through the
// library's own writer, to build damaged or unusual saved states.
class TestChunk : public Serializable {
public:
    struct Entry {
        enum Kind { Int, Float, String, Object, ObjectList, StringList, IntList, Bytes };
        Entry(Kind k, std::string n, int v = 0) : kind(k), name(std::move(n)), i(v) {}
        Kind kind;
        std::string name;
        int i = 0;
        float f = 0.0f;
        std::string s;
        // Borrowed pointers: the objects are written during writeChunk, not when added, so they
        // must still be alive then.
        std::vector<Serializable*> objects;
        std::vector<std::string> strings;
        std::vector<int> ints;
    };
    std::vector<Entry> entries;

    TestChunk& integer(const std::string& n, int v) { entries.push_back({Entry::Int, n, v}); return *this; }
    TestChunk& real(const std::string& n, float v) { Entry e{Entry::Float, n}; e.f = v; entries.push_back(e); return *this; }
    TestChunk& text(const std::string& n, const std::string& v) { Entry e{Entry::String, n}; e.s = v; entries.push_back(e); return *this; }
    TestChunk& object(const std::string& n, Serializable& o) { Entry e{Entry::Object, n}; e.objects = {&o}; entries.push_back(e); return *this; }
    TestChunk& objects(const std::string& n, std::vector<Serializable*> o) { Entry e{Entry::ObjectList, n}; e.objects = std::move(o); entries.push_back(e); return *this; }
    TestChunk& texts(const std::string& n, std::vector<std::string> v) { Entry e{Entry::StringList, n}; e.strings = std::move(v); entries.push_back(e); return *this; }
    // The byte-block entry (its name is fixed by the format).
    TestChunk& bytes(std::vector<char> v)
    {
        Entry e{Entry::Bytes, ""};
        // The bytes travel in the string member, which keeps zero bytes because its size, not a
        // terminator, is passed to writeBuffer.
        e.s.assign(v.begin(), v.end());
        entries.push_back(e);
        return *this;
    }
    TestChunk& ints(const std::string& n, std::vector<int> v) { Entry e{Entry::IntList, n}; e.ints = std::move(v); entries.push_back(e); return *this; }

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        // The scope is opened before the first entry and finished after the last; its result is
        // what the caller gets, even with no entries.
        WriteScope scope(*this, buffer, capacity);
        for (auto& e : entries) {
            switch (e.kind) {
            case Entry::Int: writeInt(e.name.c_str(), e.i); break;
            case Entry::Float: writeFloat(e.name.c_str(), e.f); break;
            case Entry::String: writeString(e.name.c_str(), e.s); break;
            // object() stores exactly one pointer, so index 0 exists; an entry of this kind pushed
            // by hand must hold one too.
            case Entry::Object: writeObject(e.name.c_str(), *e.objects[0]); break;
            case Entry::ObjectList:
                // The elements belong between beginList and endList; an empty vector still makes
                // both calls and so writes a list without elements.
                beginList(e.name.c_str());
                for (auto* o : e.objects) writeObjectElement(*o);
                endList();
                break;
            case Entry::StringList:
                beginList(e.name.c_str());
                for (auto& s : e.strings) writeStringElement(s);
                endList();
                break;
            case Entry::Bytes: writeBuffer(static_cast<int32_t>(e.s.size()), e.s.data()); break;
            case Entry::IntList:
                beginList(e.name.c_str());
                for (int v : e.ints) writeIntElement(v);
                endList();
                break;
            }
        }
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}
};

} // namespace OMVELA::test
