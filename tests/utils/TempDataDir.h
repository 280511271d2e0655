/*
 * Gives tests a fixture that fills its path members before the test body and drops the folder
 * object afterwards, together with a builder for binary file images. Test bodies stage and inspect
 * files through the byte helpers, and a chain of builder calls appends to one vector that can be
 * handed to writeBytes.
 */
#pragma once
// A fresh data folder for one test: STRELO_DATA_DIR points at a new
// temporary folder for the life of the fixture, and the factory folder at
// an empty one unless a test sets it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDataFolder.h"

class TempDataDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = std::make_unique<OMVELA::test::TempDataFolder>("strelo-utils");
        // A fatal failure here leaves SetUp at once and the framework skips the test body, so no
        // test runs with empty paths.
        ASSERT_TRUE(m_folder->ok());
        m_root = m_folder->root();
        m_data = m_folder->data();
        m_factory = m_folder->factory();
        std::filesystem::create_directories(m_data / "save");
    }
    void TearDown() override { m_folder.reset(); }

    std::filesystem::path dataPath(const std::string& relative) const { return m_data / relative; }

    void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) const
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::vector<unsigned char> readBytes(const std::filesystem::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::unique_ptr<OMVELA::test::TempDataFolder> m_folder;
    std::filesystem::path m_root;
    std::filesystem::path m_data;
    std::filesystem::path m_factory;
};

// Builds big-endian file images.
struct BeBytes
{
    std::vector<unsigned char> bytes;
    // Highest byte first whatever the host order: 256 becomes 00 00 01 00.
    BeBytes& u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    BeBytes& word(const char* w)
    {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<unsigned char>(w[k]));
        return *this;
    }
    // A length prefix and then the characters, with no terminator: "ab" becomes 00 00 00 02 61 62.
    BeBytes& text(const std::string& t)
    {
        u32(static_cast<uint32_t>(t.size()));
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    BeBytes& raw(const std::string& t)
    {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
};
