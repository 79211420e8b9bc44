// A system call that fails for a while, for the installer's in-process tests: the test
// program's import slot for the call points at a stand-in for as long as the object
// lives. The dialogs and the framework are linked into the test program, so their calls
// go through that slot; the system's own libraries keep the real function.
//
// The slot is the linker's __imp_<name> symbol of the call's import library, declared by
// the test:  extern "C" void* __imp_SetTimer;
#pragma once

#include <windows.h>

class ImportFault {
public:
    ImportFault(void** slot, void* standIn) : m_slot(slot), m_saved(*slot), m_ok(Write(standIn)) {}
    ~ImportFault()
    {
        if (m_ok)
            (void)Write(m_saved);
    }
    ImportFault(const ImportFault&) = delete;
    ImportFault& operator=(const ImportFault&) = delete;

    bool Ok() const { return m_ok; }   // the call goes to the stand-in now

private:
    bool Write(void* value)
    {
        DWORD old = 0;
        // The import table may be mapped read-only after loading.
        if (!VirtualProtect(m_slot, sizeof(*m_slot), PAGE_READWRITE, &old))
            return false;
        InterlockedExchangePointer(m_slot, value);
        (void)VirtualProtect(m_slot, sizeof(*m_slot), old, &old);
        return true;
    }

    void** m_slot;
    void* m_saved;
    bool m_ok;
};
