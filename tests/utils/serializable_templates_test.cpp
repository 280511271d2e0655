/*
 * Checks that lists of objects, whether held by value or by unique_ptr, and an optional object
 * survive being written and read back. Owner writes its entries through the list and optional
 * helpers, and each Item writes its own value inside them. Reading repeats the same names and
 * creates the objects it needs before filling them.
 */
#include "utils/Serializable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using OMVELA::Serializable;

namespace
{
struct Item : Serializable
{
    int32_t value = 0;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("v", value);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        value = readInt("v", value);
    }
};

struct Owner : Serializable
{
    std::vector<Item> items;
    std::vector<std::unique_ptr<Item>> owned;
    std::unique_ptr<Item> optional;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeObjectList("items", items);
        writeObjectList("owned", owned);
        writeOptionalObject("optional", optional);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        readObjectList("items", items, [] { return Item(); });
        readObjectList("owned", owned, [] { return std::make_unique<Item>(); });
        // readObject() fills an existing object, so one is made first. When the entry is missing
        // it returns false and the object is dropped again, so null comes back as null.
        if (!optional)
            optional = std::make_unique<Item>();
        if (!readObject("optional", *optional))
            optional.reset();
    }
};
} // namespace

TEST(SerializableTemplates, ObjectListsOfValuesAndOwnersRoundTrip)
{
    Owner in;
    in.items.resize(3);
    in.items[2].value = 5;
    in.owned.push_back(std::make_unique<Item>());
    in.owned.push_back(nullptr); // left out
    in.owned.push_back(std::make_unique<Item>());
    in.owned.back()->value = -4;
    std::vector<char> bytes = in.toBytes();
    Owner out;
    // Starts non-null so that the null read back is a real change and not the initial state.
    out.optional = std::make_unique<Item>();
    out.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(out.items.size(), 3u);
    EXPECT_EQ(out.items[2].value, 5);
    // The null slot is not stored, so the element at index 2 comes back at index 1.
    ASSERT_EQ(out.owned.size(), 2u);
    EXPECT_EQ(out.owned[1]->value, -4);
    EXPECT_EQ(out.optional, nullptr);

    in.optional = std::make_unique<Item>();
    in.optional->value = 9;
    bytes = in.toBytes();
    out.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_NE(out.optional, nullptr);
    EXPECT_EQ(out.optional->value, 9);
}
