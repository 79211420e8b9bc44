// Download benchmark (not a test): times CKVRSock::Download against kvrserver, or, as
// the baseline, the same bytes taken over one plain TCP connection per file with recv
// and WriteFile. Prints one line of figures; ./terminal bench-download runs both.
//   kvrsock_bench client PORT      both files from kvrserver into \Temp
//   kvrsock_bench baseline PORT [RECV-SIZE]
//                                  two raw connections from rawsend into \Temp (each
//                                  opened with a request as the client sends it), taken
//                                  in RECV-SIZE bytes at a time (default 65535, the
//                                  largest block the client writes at once)

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "KVRSock.h"

namespace {

double Now()
{
    static LARGE_INTEGER freq = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

unsigned long long PeakWorkingSetKiB()
{
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc)))
        return 0;
    return pmc.PeakWorkingSetSize / 1024;
}

unsigned long long FileSize(const wchar_t* path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a))
        return 0;
    return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// The data phase of each file runs from "request sent" (its second step) to "result
// sent" (its last step); the connect pauses lie outside it. Data steps add up to at
// most 80 per file, so the first step that would pass 80 is the result step.
class Timing : public IKVRProgress {
public:
    BOOL SetProgressRange(int) override { return TRUE; }
    void StepProgress(int nSteps) override
    {
        ++m_calls;
        if (m_calls == 2) {
            m_dataStart = Now();
        } else if (m_calls > 2) {
            if (m_dataSteps + nSteps > 80) {
                data += Now() - m_dataStart;
                m_calls = 0;
                m_dataSteps = 0;
            } else {
                m_dataSteps += nSteps;
            }
        }
    }
    double data = 0.0;

private:
    int m_calls = 0;
    int m_dataSteps = 0;
    double m_dataStart = 0.0;
};

int Client(unsigned port)
{
    CKVRSock sock;
    sock.SetServer(L"127.0.0.1", port);
    sock.SetDevice(L"BENCH", 1);
    Timing timing;
    double start = Now();
    DWORD r = sock.Download(&timing);
    double total = Now() - start;
    unsigned long long bytes = FileSize(L"\\Temp\\Setup.exe") + FileSize(L"\\Temp\\KVRTools.CAB");
    if (r != KVR_OK) {
        fprintf(stderr, "kvrsock_bench: download failed: 0x%lx\n", static_cast<unsigned long>(r));
        return 1;
    }
    double mib = bytes / 1048576.0;
    printf("client bytes=%llu total_s=%.3f data_s=%.3f throughput_mibs=%.1f total_mibs=%.1f peak_ws_kib=%llu\n",
           bytes, total, timing.data, mib / timing.data, mib / total, PeakWorkingSetKiB());
    DeleteFileW(L"\\Temp\\Setup.exe");
    DeleteFileW(L"\\Temp\\KVRTools.CAB");
    return 0;
}

int Baseline(unsigned port, size_t recvSize)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    std::vector<char> buf(recvSize);
    unsigned long long bytes = 0;
    double data = 0.0;
    const wchar_t* names[] = {L"\\Temp\\baseline-1.bin", L"\\Temp\\baseline-2.bin"};
    for (const wchar_t* name : names) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(port));
        addr.sin_addr.s_addr = inet_addr("127.0.0.1");
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            fprintf(stderr, "kvrsock_bench: connect failed: %d\n", WSAGetLastError());
            return 1;
        }
        // From the request on, as the client's data phase is timed from its request.
        double start = Now();
        uint8_t request[KVR_REQUEST_SIZE];
        KvrPutRequest(request, "BENCH", 1, KVR_REQID_SETUP);
        if (send(s, reinterpret_cast<const char*>(request), sizeof(request), 0) != static_cast<int>(sizeof(request))) {
            fprintf(stderr, "kvrsock_bench: send failed: %d\n", WSAGetLastError());
            return 1;
        }
        HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        int n;
        while ((n = recv(s, buf.data(), static_cast<int>(buf.size()), 0)) > 0) {
            DWORD written = 0;
            if (!WriteFile(h, buf.data(), static_cast<DWORD>(n), &written, NULL))
                return 1;
            bytes += written;
        }
        CloseHandle(h);
        closesocket(s);
        data += Now() - start;
        DeleteFileW(name);
    }
    WSACleanup();
    printf("baseline recv_size=%u bytes=%llu data_s=%.3f throughput_mibs=%.1f peak_ws_kib=%llu\n",
           static_cast<unsigned>(recvSize), bytes, data, bytes / 1048576.0 / data, PeakWorkingSetKiB());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: kvrsock_bench client PORT | baseline PORT [RECV-SIZE]\n");
        return 2;
    }
    SetCurrentDirectoryW(L"C:\\");
    unsigned port = static_cast<unsigned>(wcstoul(argv[2], NULL, 10));
    if (wcscmp(argv[1], L"client") == 0)
        return Client(port);
    if (wcscmp(argv[1], L"baseline") == 0) {
        size_t recvSize = argc == 4 ? wcstoul(argv[3], NULL, 10) : 65535;
        if (recvSize == 0 || recvSize > (64u << 20))
            recvSize = 65535;
        return Baseline(port, recvSize);
    }
    fprintf(stderr, "usage: kvrsock_bench client|baseline PORT\n");
    return 2;
}
