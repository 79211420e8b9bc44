// Files as bytes, and a scratch folder of the test program's own, for the tests of the
// INI engine and the settings store.
#pragma once

#include <windows.h>

#include <string>

#include "TestSupport.h"

namespace IniTestFiles {

// The whole file, or "<missing>" when it can't be opened.
inline std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    return TestSupport::ReadFileBytes(path, &bytes) ? bytes : std::string("<missing>");
}

// Reads the file through a handle that is already open, from its start.
inline std::string ReadBytes(HANDLE h)
{
    std::string bytes;
    if (SetFilePointer(h, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return "<unreadable>";
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof(buf), &n, NULL) && n > 0)
        bytes.append(buf, n);
    return bytes;
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    return TestSupport::WriteFileBytes(path, bytes);
}

inline bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// \Temp\<prefix>_<pid>: the program's own folder, emptied and removed on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& prefix)
    {
        CreateDirectoryW(L"\\Temp", NULL);
        m_dir = L"\\Temp\\" + prefix + L"_" + std::to_wstring(GetCurrentProcessId());
        Clear();
        CreateDirectoryW(m_dir.c_str(), NULL);
    }
    ~ScratchDir()
    {
        Clear();
        RemoveDirectoryW(m_dir.c_str());
    }
    std::wstring File(const std::wstring& name) const { return m_dir + L"\\" + name; }
    const std::wstring& Path() const { return m_dir; }

private:
    void Clear()
    {
        WIN32_FIND_DATAW fd;
        HANDLE hFind = FindFirstFileW((m_dir + L"\\*").c_str(), &fd);
        if (hFind == INVALID_HANDLE_VALUE)
            return;
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(File(fd.cFileName).c_str());
        } while (FindNextFileW(hFind, &fd));
        FindClose(hFind);
    }
    std::wstring m_dir;
};

}  // namespace IniTestFiles
