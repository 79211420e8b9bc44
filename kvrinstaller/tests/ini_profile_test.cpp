// The INI engine against the system's own profile routines, as an outside judge of the
// format: what the engine writes, GetPrivateProfileString/Int read back; what
// WritePrivateProfileString writes, the engine reads. Only cases where the two formats
// agree (no blanks around "=" or at a value's ends, no duplicate names).

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniTestFiles.h"
#include "ini.h"

using IniTestFiles::ReadBytes;
using IniTestFiles::WriteBytes;

namespace {

// Checks the engine and the system's profile routines against each other through tables of cases,
// one test for each direction. Each case gets a file of its own with given starting bytes; one
// side writes the entries in order, and the other side then has to read back the expected ones.
// The order of calls matters: the engine's handle is closed before the profile routines look at
// the file, and their cache is flushed before the engine opens it. The same entry form serves both
// directions, with a flag that picks the text or the number.
struct Entry {
    std::wstring section;
    std::wstring key;
    std::wstring text;   // empty for an integer entry
    int number;
    bool isInt;
};

Entry S(const std::wstring& section, const std::wstring& key, const std::wstring& text)
{
    return Entry{section, key, text, 0, false};
}
Entry I(const std::wstring& section, const std::wstring& key, int number)
{
    return Entry{section, key, L"", number, true};
}

// The profile routines' view of one section's key names.
std::set<std::wstring> ProfileKeys(const std::wstring& path, const std::wstring& section)
{
    // Room for 4096 characters of names; a longer list would be cut short by the routine, so a
    // case with very many keys needs a larger buffer.
    std::vector<wchar_t> buf(4096);
    // With NULL as the key, the routine returns the names of the section's keys, each ended by a
    // zero, instead of one value.
    DWORD n = GetPrivateProfileStringW(section.c_str(), NULL, L"", buf.data(), static_cast<DWORD>(buf.size()),
                                       path.c_str());
    std::set<std::wstring> keys;
    // Steps from name to name over the zeros. For "Timeout" and "Port", i goes 0, 8, 13 and the
    // loop ends; a missing section gives n = 0 and an empty set.
    for (DWORD i = 0; i < n;) {
        std::wstring key(buf.data() + i);
        keys.insert(key);
        i += static_cast<DWORD>(key.size()) + 1;
    }
    return keys;
}

std::wstring ProfileText(const std::wstring& path, const std::wstring& section, const std::wstring& key)
{
    wchar_t buf[512];
    // The default tells a missing key from an empty value: "e=" reads as "", a key that isn't
    // there as "<default>", which no case expects.
    GetPrivateProfileStringW(section.c_str(), key.c_str(), L"<default>", buf, 512, path.c_str());
    return buf;
}

class IniAgainstProfile : public testing::Test {
protected:
    IniAgainstProfile() : m_dir(L"ini_profile_test") {}
    std::wstring NewFile()
    {
        // Counts up before use, so the first file is case1.ini. gtest builds a new fixture for
        // each test, so the numbers start again there.
        return m_dir.File(L"case" + std::to_wstring(++m_count) + L".ini");
    }
    IniTestFiles::ScratchDir m_dir;
    int m_count = 0;
};

// One row of the engine-writes table. The expected list is written out separately from the sets
// because it also names keys that were in the file before, and holds only the last value of a key
// set twice.
struct WrittenCase {
    const char* name;
    std::string before;            // the file the engine starts from
    std::vector<Entry> sets;       // in this order; later sets of a key replace earlier ones
    std::vector<Entry> expected;   // every key the file then holds, by section
};

TEST_F(IniAgainstProfile, WhatTheEngineWritesTheProfileRoutinesRead)
{
    // In the last row the expected names are in small letters: the engine finds "[server]" and
    // "port" for "Server" and "Port" and leaves their spelling, and the key lists are compared
    // letter for letter below.
    const WrittenCase cases[] = {
        {"settings from nothing", "",
         {S(L"Device", L"Name", L"HT-01"), S(L"Server", L"IPAddress", L"192.168.0.10"), I(L"Server", L"Port", 5000)},
         {S(L"Device", L"Name", L"HT-01"), S(L"Server", L"IPAddress", L"192.168.0.10"), I(L"Server", L"Port", 5000)}},
        {"replaced longer and shorter, negative integer", "",
         {S(L"A", L"x", L"short"), S(L"A", L"y", L"a much longer value"), S(L"A", L"x", L"now it is longer"),
          S(L"A", L"y", L"s"), I(L"B", L"n", -42)},
         {S(L"A", L"x", L"now it is longer"), S(L"A", L"y", L"s"), I(L"B", L"n", -42)}},
        {"blanks inside a value, empty value", "",
         {S(L"A", L"k", L"two words here"), S(L"A", L"e", L"")},
         {S(L"A", L"k", L"two words here"), S(L"A", L"e", L"")}},
        {"comments, blank lines, BOM, unknown keys kept",
         "\xEF\xBB\xBF; settings\r\n\r\n[Server]\r\nTimeout=30\r\n\r\n; port below\r\nPort=1\r\n[Other]\r\nZ=z\r\n",
         {I(L"Server", L"Port", 8080), S(L"Server", L"IPAddress", L"10.0.0.1"), S(L"Device", L"Name", L"n")},
         {S(L"Server", L"Timeout", L"30"), I(L"Server", L"Port", 8080), S(L"Server", L"IPAddress", L"10.0.0.1"),
          S(L"Other", L"Z", L"z"), S(L"Device", L"Name", L"n")}},
        {"header with a comment, missing final line end", "[Server] ; the KVR server\r\nPort=1",
         {S(L"Server", L"IPAddress", L"1.2.3.4"), I(L"Server", L"Port", 2)},
         {S(L"Server", L"IPAddress", L"1.2.3.4"), I(L"Server", L"Port", 2)}},
        {"names in other letters", "[server]\r\nport=1\r\n", {I(L"Server", L"Port", 3)}, {I(L"server", L"port", 3)}},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = NewFile();
        ASSERT_TRUE(WriteBytes(path, c.before));
        INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(nullptr, ini);
        for (const Entry& e : c.sets) {
            // An integer is passed by its address and a text as its characters; both live in the
            // table, so the pointer holds for the whole call.
            const void* value = e.isInt ? static_cast<const void*>(&e.number) : e.text.c_str();
            // The count is the text's length. An integer entry has an empty text, so its count is
            // 0 and the set has to work without it.
            EXPECT_TRUE(IniSetValue(ini, e.section.c_str(), e.key.c_str(), e.isInt ? INI_TYPE_INT : INI_TYPE_STR, value,
                                    static_cast<DWORD>(e.text.size())));
        }
        // Has to come before the profile routines read: a handle open for editing shuts other
        // openers out, and they would then return their defaults.
        IniClose(ini);

        std::set<std::wstring> sections;
        for (const Entry& e : c.expected) {
            SCOPED_TRACE(testing::PrintToString(e.section + L"/" + e.key));
            if (e.isInt) {
                // 77777 stands for a missing key, as no case expects that number. The routine
                // returns an unsigned value, so -42 comes back as 4294967254 and needs the cast to
                // compare equal.
                EXPECT_EQ(e.number, static_cast<int>(GetPrivateProfileIntW(e.section.c_str(), e.key.c_str(), 77777,
                                                                           path.c_str())));
            } else {
                EXPECT_EQ(e.text, ProfileText(path, e.section, e.key));
            }
            sections.insert(e.section);
        }
        // And nothing else: every section holds exactly the expected keys.
        for (const std::wstring& section : sections) {
            std::set<std::wstring> want;
            for (const Entry& e : c.expected) {
                if (e.section == section)
                    want.insert(e.key);
            }
            // Comparing whole sets catches a lost key as well as an extra one, such as a second
            // line for a name spelled in other letters.
            EXPECT_EQ(want, ProfileKeys(path, section)) << testing::PrintToString(section);
        }
    }
}

TEST_F(IniAgainstProfile, WhatTheProfileRoutinesWriteTheEngineReads)
{
    // Integers go in as text and are read back as numbers: "-12" written for Port is expected as
    // the integer -12.
    const struct {
        const char* name;
        std::string before;
        std::vector<Entry> writes;     // through WritePrivateProfileString, integers as text
        std::vector<Entry> expected;
    } cases[] = {
        {"settings from an empty file", "",
         {S(L"Device", L"Name", L"HT-01"), S(L"Server", L"IPAddress", L"192.168.0.10"), S(L"Server", L"Port", L"5000")},
         {S(L"Device", L"Name", L"HT-01"), S(L"Server", L"IPAddress", L"192.168.0.10"), I(L"Server", L"Port", 5000)}},
        {"updates and new keys in a file of the engine's", "[Device]\r\nName=old\r\n[Server]\r\nPort=1\r\n",
         {S(L"Server", L"Port", L"-12"), S(L"Server", L"IPAddress", L"10.0.0.1"), S(L"Device", L"Name", L"new name"),
          S(L"Extra", L"k", L"v")},
         {S(L"Device", L"Name", L"new name"), I(L"Server", L"Port", -12), S(L"Server", L"IPAddress", L"10.0.0.1"),
          S(L"Extra", L"k", L"v")}},
        {"a name of 32 characters", "", {S(L"Device", L"Name", std::wstring(32, L'x'))},
         {S(L"Device", L"Name", std::wstring(32, L'x'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = NewFile();
        ASSERT_TRUE(WriteBytes(path, c.before));
        for (const Entry& e : c.writes) {
            EXPECT_TRUE(WritePrivateProfileStringW(e.section.c_str(), e.key.c_str(), e.text.c_str(), path.c_str()));
        }
        WritePrivateProfileStringW(NULL, NULL, NULL, path.c_str());   // flush the routines' cache

        // Opened only after the last write and the flush, since the engine answers queries from
        // the content it took into memory at the open.
        INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ);
        ASSERT_NE(nullptr, ini) << ReadBytes(path);
        for (const Entry& e : c.expected) {
            SCOPED_TRACE(testing::PrintToString(e.section + L"/" + e.key));
            if (e.isInt) {
                int n = 0;
                // For an integer the size passed in is the buffer's bytes; for a text, below, it
                // is the buffer's characters.
                DWORD size = sizeof(n);
                EXPECT_TRUE(IniQueryValue(ini, e.section.c_str(), e.key.c_str(), INI_TYPE_INT, &n, &size));
                EXPECT_EQ(e.number, n);
            } else {
                wchar_t buf[64] = {};
                DWORD size = 64;
                EXPECT_TRUE(IniQueryValue(ini, e.section.c_str(), e.key.c_str(), INI_TYPE_STR, buf, &size));
                EXPECT_EQ(e.text, std::wstring(buf));
                // The size that comes back counts the terminator: 6 for "HT-01", 33 for the name
                // of 32 characters.
                EXPECT_EQ(e.text.size() + 1, size);
            }
        }
        IniClose(ini);
    }
}

}  // namespace
