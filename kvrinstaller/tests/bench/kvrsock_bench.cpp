// Download benchmark (not a test): times CKVRSock::Download against kvrserver, or, as
// the baseline, the same bytes taken over one plain TCP connection per file with recv
// and WriteFile. Prints its figures as key=value, one line per run or figure, so that
// scripts read them as they are; ./terminal bench-download and bench-install run it.
//   kvrsock_bench client PORT      both files from kvrserver into \Temp
//   kvrsock_bench baseline PORT [RECV-SIZE]
//                                  two raw connections from rawsend into \Temp (each
//                                  opened with a request as the client sends it), taken
//                                  in RECV-SIZE bytes at a time (default 65535, the
//                                  largest block the client writes at once)
//   kvrsock_bench compare PORT RAW-PORT [RECV-SIZE]
//                                  client, then baseline, then the ratio of their
//                                  data-phase throughputs
//   kvrsock_bench summary          reads rounds of "client ... total_s=S" and
//                                  "install time_s=S" lines on stdin and prints their
//                                  medians, least, most and what the install adds

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// What a run measured, for compare.
struct Figures {
    double throughputMiBs = 0.0;
};

int Client(unsigned port, Figures* figures = nullptr)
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
    if (figures)
        figures->throughputMiBs = mib / timing.data;
    DeleteFileW(L"\\Temp\\Setup.exe");
    DeleteFileW(L"\\Temp\\KVRTools.CAB");
    return 0;
}

int Baseline(unsigned port, size_t recvSize, Figures* figures = nullptr)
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
    if (figures)
        figures->throughputMiBs = bytes / 1048576.0 / data;
    return 0;
}

int Compare(unsigned port, unsigned rawPort, size_t recvSize)
{
    Figures client, baseline;
    fflush(stdout);
    if (Client(port, &client) != 0 || Baseline(rawPort, recvSize, &baseline) != 0)
        return 1;
    printf("ratio client_baseline_data=%.2f\n", client.throughputMiBs / baseline.throughputMiBs);
    return 0;
}

// The value of KEY=... in a line, if there is one.
bool Field(const char* line, const char* key, double* value)
{
    const char* p = strstr(line, key);
    if (!p || (p != line && p[-1] != ' '))
        return false;
    *value = atof(p + strlen(key));
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

void PrintSpread(const char* name, const std::vector<double>& v)
{
    printf("%s median_s=%.3f min_s=%.3f max_s=%.3f rounds=%u\n", name, Median(v),
           *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
           static_cast<unsigned>(v.size()));
}

int Summary()
{
    std::vector<double> client, install;
    char line[4096];
    double v;
    while (fgets(line, sizeof(line), stdin)) {
        if (strncmp(line, "client ", 7) == 0 && Field(line, "total_s=", &v))
            client.push_back(v);
        else if (strncmp(line, "install ", 8) == 0 && Field(line, "time_s=", &v))
            install.push_back(v);
    }
    if (client.empty() || install.empty() || client.size() != install.size()) {
        fprintf(stderr, "kvrsock_bench: summary: %u client and %u install rounds (a run failed)\n",
                static_cast<unsigned>(client.size()), static_cast<unsigned>(install.size()));
        return 1;
    }
    PrintSpread("client", client);
    PrintSpread("install", install);
    double mc = Median(client), mi = Median(install);
    printf("added by_dialogs_s=%.3f of_download_pct=%.1f\n", mi - mc, (mi - mc) * 100.0 / mc);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const char* usage = "usage: kvrsock_bench client PORT | baseline PORT [RECV-SIZE] | "
                        "compare PORT RAW-PORT [RECV-SIZE] | summary\n";
    if (argc == 2 && wcscmp(argv[1], L"summary") == 0)
        return Summary();
    if (argc < 3 || argc > 5) {
        fputs(usage, stderr);
        return 2;
    }
    SetCurrentDirectoryW(L"C:\\");
    unsigned port = static_cast<unsigned>(wcstoul(argv[2], NULL, 10));
    bool compare = wcscmp(argv[1], L"compare") == 0;
    int recvArg = compare ? 4 : 3;
    size_t recvSize = argc > recvArg ? wcstoul(argv[recvArg], NULL, 10) : 65535;
    if (recvSize == 0 || recvSize > (64u << 20))
        recvSize = 65535;
    if (wcscmp(argv[1], L"client") == 0 && argc == 3)
        return Client(port);
    if (wcscmp(argv[1], L"baseline") == 0 && argc <= 4)
        return Baseline(port, recvSize);
    if (compare && argc >= 4)
        return Compare(port, static_cast<unsigned>(wcstoul(argv[3], NULL, 10)), recvSize);
    fputs(usage, stderr);
    return 2;
}
