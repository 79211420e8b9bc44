// Download benchmark (not a test): times CKVRSock::Download against kvrserver, and, as
// baselines, the same files taken in over plain TCP connections with recv and WriteFile.
// Both are timed over the same work: from WSAStartup to WSACleanup, and per file a
// connection made the way the client makes it (non-blocking connect, select), the
// 62-byte request, the file created, every byte received and written, a 16-byte result
// sent, the file and the socket closed. Prints key=value lines, one per run or figure;
// ./terminal bench-download and bench-install run it.
//   kvrsock_bench client PORT      both files from kvrserver into \Temp, once
//   kvrsock_bench baseline PORT RECV-SIZE [BYTES]
//                                  two plain connections from rawsend into \Temp, taken
//                                  in RECV-SIZE bytes per recv; with BYTES, each file
//                                  ends after that many bytes instead of at the close
//   kvrsock_bench compare PORT RAW-PORT [ROUNDS]
//                                  ROUNDS rounds (default 5) of the client and of the
//                                  baselines with every receive size, from rawsend
//                                  (RAW-PORT) and from kvrserver; then medians, least
//                                  and most of each, and the client against the
//                                  strongest baseline, round by round
//   kvrsock_bench summary          reads rounds of "client ... total_s=S" and
//                                  "install time_s=S" lines on stdin and prints their
//                                  medians, least and most and what the install adds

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

// The receive sizes the baseline tries: the client's largest block, and larger ones up
// to more than the socket's receive queue holds at once here.
const size_t RECV_SIZES[] = {65535, 262144, 1048576, 4194304};

// The bytes kvrserver sends for a file of `size` bytes: its data and prcHeader in blocks
// of at most KVR_MAX_BLOCK bytes, each behind its comHeader.
unsigned long long ReplyBytes(unsigned long long size)
{
    const unsigned long long payload = size + KVR_PRCHEADER_SIZE;
    return payload + KVR_COMHEADER_SIZE * ((payload + KVR_MAX_BLOCK - 1) / KVR_MAX_BLOCK);
}

// What one run measured.
struct Run {
    unsigned long long bytes = 0;
    double seconds = 0.0;
    double MiBs() const { return bytes / 1048576.0 / seconds; }
};

// Downloads both files `repeats` times, one CKVRSock each time as the download dialog
// makes one; the time is all of it.
int Client(unsigned port, int repeats, Run* run)
{
    unsigned long long bytes = 0;
    double total = 0.0;
    for (int i = 0; i < repeats; ++i) {
        CKVRSock sock;
        sock.SetServer(L"127.0.0.1", port);
        sock.SetDevice(L"BENCH", 1);
        double start = Now();
        DWORD r = sock.Download(NULL);
        total += Now() - start;
        bytes += FileSize(L"\\Temp\\Setup.exe") + FileSize(L"\\Temp\\KVRTools.CAB");
        DeleteFileW(L"\\Temp\\Setup.exe");
        DeleteFileW(L"\\Temp\\KVRTools.CAB");
        if (r != KVR_OK) {
            fprintf(stderr, "kvrsock_bench: download failed: 0x%lx\n", static_cast<unsigned long>(r));
            return 1;
        }
    }
    run->bytes = bytes;
    run->seconds = total;
    printf("client bytes=%llu downloads=%d total_s=%.4f throughput_mibs=%.1f peak_ws_kib=%llu\n", bytes, repeats, total,
           run->MiBs(), PeakWorkingSetKiB());
    fflush(stdout);
    return 0;
}

// The client's way of connecting: non-blocking, waited for with select, then blocking.
bool ConnectAsClient(SOCKET s, unsigned port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = inet_addr("127.0.0.1");
    u_long mode = 1;
    if (ioctlsocket(s, FIONBIO, &mode) != 0)
        return false;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    fd_set writeSet;
    FD_ZERO(&writeSet);
    FD_SET(s, &writeSet);
    timeval timeout = {5, 0};
    if (select(0, NULL, &writeSet, NULL, &timeout) != 1)
        return false;
    mode = 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

// One file over a plain connection; bytesPerFile 0 reads to the close.
bool BaselineFile(unsigned port, WORD reqID, const wchar_t* name, char* buf, int recvSize,
                  unsigned long long bytesPerFile, unsigned long long* pBytes)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || !ConnectAsClient(s, port)) {
        fprintf(stderr, "kvrsock_bench: connect failed: %d\n", WSAGetLastError());
        return false;
    }
    uint8_t request[KVR_REQUEST_SIZE];
    KvrPutRequest(request, "BENCH", 1, reqID);
    if (send(s, reinterpret_cast<const char*>(request), sizeof(request), 0) != static_cast<int>(sizeof(request))) {
        fprintf(stderr, "kvrsock_bench: send failed: %d\n", WSAGetLastError());
        return false;
    }
    HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    unsigned long long got = 0;
    bool ok = true;
    while (ok && (bytesPerFile == 0 || got < bytesPerFile)) {
        int n = recv(s, buf, recvSize, 0);
        if (n <= 0)
            break;
        DWORD written = 0;
        ok = WriteFile(h, buf, static_cast<DWORD>(n), &written, NULL) && written == static_cast<DWORD>(n);
        got += written;
    }
    uint8_t result[KVR_RESULT_SIZE];
    KvrPutResult(result, KVR_RLST_OK);
    (void)send(s, reinterpret_cast<const char*>(result), sizeof(result), 0);
    CloseHandle(h);
    closesocket(s);
    *pBytes += got;
    return ok && (bytesPerFile == 0 || got == bytesPerFile);
}

int Baseline(const char* server, unsigned port, size_t recvSize, unsigned long long bytesPerFile, int repeats,
             Run* run)
{
    const wchar_t* names[] = {L"\\Temp\\baseline-1.bin", L"\\Temp\\baseline-2.bin"};
    const WORD reqIDs[] = {KVR_REQID_SETUP, KVR_REQID_CAB};
    unsigned long long bytes = 0;
    double total = 0.0;
    for (int i = 0; i < repeats; ++i) {
        double start = Now();
        // A buffer per download, as the client has one: its pages are new each time.
        char* buf = static_cast<char*>(malloc(recvSize));
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
            return 1;
        for (int f = 0; f < 2; ++f) {
            if (!BaselineFile(port, reqIDs[f], names[f], buf, static_cast<int>(recvSize), bytesPerFile, &bytes)) {
                fprintf(stderr, "kvrsock_bench: a baseline file failed or came short\n");
                return 1;
            }
        }
        WSACleanup();
        free(buf);
        total += Now() - start;
        for (const wchar_t* name : names)
            DeleteFileW(name);
    }
    run->bytes = bytes;
    run->seconds = total;
    printf("baseline server=%s recv_size=%u bytes=%llu downloads=%d total_s=%.4f throughput_mibs=%.1f\n", server,
           static_cast<unsigned>(recvSize), bytes, repeats, total, run->MiBs());
    fflush(stdout);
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
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double Least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double Most(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

void PrintSpread(const char* name, const char* unit, const std::vector<double>& v, int digits)
{
    printf("%s median_%s=%.*f min_%s=%.*f max_%s=%.*f rounds=%u\n", name, unit, digits, Median(v), unit, digits,
           Least(v), unit, digits, Most(v), static_cast<unsigned>(v.size()));
}

// Rounds of the client and of the baseline with each receive size, every one in its own
// place in each round (the order turns by one from round to round, so that none always
// comes first after a pause). Small files are downloaded several times per run, about
// 64 MiB in all, so that each figure is more than a few milliseconds of a busy machine.
// Rounds of the client and of the baselines, every run in its own place in each round
// (the order turns by one from round to round, so that none always comes first after a
// pause). A baseline takes the file as plain bytes with one receive size, either from
// rawsend or from kvrserver itself (blocks and all, written as they come: a few bytes
// more than the file), so that the server's part is the same as the client's. Small
// files are downloaded several times per run, about 16 MiB in all, so that each figure
// is more than a few milliseconds of a busy machine.
int Compare(unsigned port, unsigned rawPort, int rounds)
{
    struct Way {
        const char* server;
        size_t recvSize;
    };
    std::vector<Way> ways;
    for (const char* server : {"rawsend", "kvrserver"})
        for (size_t size : RECV_SIZES)
            ways.push_back({server, size});
    const int nWays = static_cast<int>(ways.size());

    Run warm;
    if (Client(port, 1, &warm) != 0)
        return 1;
    const unsigned long long bytesPerFile = warm.bytes / 2;
    const unsigned long long wanted = 16ull << 20;
    const int repeats = bytesPerFile == 0 ? 1 : static_cast<int>(std::min<unsigned long long>(
                                                     64, std::max<unsigned long long>(1, wanted / (2 * bytesPerFile))));
    std::vector<double> client(rounds);
    std::vector<std::vector<double>> baseline(nWays, std::vector<double>(rounds));
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k <= nWays; ++k) {
            const int which = (r + k) % (nWays + 1);   // nWays: the client
            Run run;
            if (which == nWays) {
                if (Client(port, repeats, &run) != 0)
                    return 1;
                client[r] = run.MiBs();
                continue;
            }
            const Way& w = ways[which];
            const bool own = strcmp(w.server, "kvrserver") == 0;
            if (Baseline(w.server, own ? port : rawPort, w.recvSize, own ? ReplyBytes(bytesPerFile) : bytesPerFile,
                         repeats, &run) != 0)
                return 1;
            // Counted as the file's bytes only, as the client's are.
            baseline[which][r] = static_cast<double>(bytesPerFile) * 2 * repeats / 1048576.0 / run.seconds;
        }
    }
    PrintSpread("client", "mibs", client, 1);
    int best = 0;
    char name[96];
    for (int i = 0; i < nWays; ++i) {
        snprintf(name, sizeof(name), "baseline server=%s recv_size=%u", ways[i].server,
                 static_cast<unsigned>(ways[i].recvSize));
        PrintSpread(name, "mibs", baseline[i], 1);
        if (Median(baseline[i]) > Median(baseline[best]))
            best = i;
    }
    // The client against the strongest baseline, each round against that round's.
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r)
        ratio.push_back(client[r] / baseline[best][r]);
    printf("ratio client_best_baseline median=%.2f min=%.2f max=%.2f best_server=%s best_recv_size=%u rounds=%d\n",
           Median(ratio), Least(ratio), Most(ratio), ways[best].server, static_cast<unsigned>(ways[best].recvSize),
           rounds);
    return 0;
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
    PrintSpread("client", "s", client, 4);
    PrintSpread("install", "s", install, 4);
    // What the dialogs add, round by round (each install against the download before it).
    std::vector<double> added, ratio;
    for (size_t i = 0; i < client.size(); ++i) {
        added.push_back(install[i] - client[i]);
        ratio.push_back(install[i] / client[i]);
    }
    PrintSpread("added", "s", added, 4);
    PrintSpread("ratio install_client", "x", ratio, 2);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const char* usage = "usage: kvrsock_bench client PORT | baseline PORT RECV-SIZE [BYTES] | "
                        "compare PORT RAW-PORT [ROUNDS] | summary\n";
    if (argc == 2 && wcscmp(argv[1], L"summary") == 0)
        return Summary();
    if (argc < 3 || argc > 5) {
        fputs(usage, stderr);
        return 2;
    }
    SetCurrentDirectoryW(L"C:\\");
    CreateDirectoryW(L"\\Temp", NULL);
    unsigned port = static_cast<unsigned>(wcstoul(argv[2], NULL, 10));
    Run run;
    if (wcscmp(argv[1], L"client") == 0 && argc == 3)
        return Client(port, 1, &run);
    if (wcscmp(argv[1], L"baseline") == 0 && argc >= 4) {
        size_t recvSize = wcstoul(argv[3], NULL, 10);
        if (recvSize == 0 || recvSize > (64u << 20)) {
            fputs("kvrsock_bench: RECV-SIZE from 1 byte to 64 MiB\n", stderr);
            return 2;
        }
        return Baseline("rawsend", port, recvSize, argc > 4 ? _wcstoui64(argv[4], NULL, 10) : 0, 1, &run);
    }
    if (wcscmp(argv[1], L"compare") == 0 && argc >= 4) {
        int rounds = argc > 4 ? _wtoi(argv[4]) : 5;
        if (rounds < 1) {
            fputs("kvrsock_bench: ROUNDS is a whole number from 1\n", stderr);
            return 2;
        }
        return Compare(port, static_cast<unsigned>(wcstoul(argv[3], NULL, 10)), rounds);
    }
    fputs(usage, stderr);
    return 2;
}
