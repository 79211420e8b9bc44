// rawsend: serves the FILEs in turn, over and over until it is ended, each as the plain
// bytes of one TCP connection on 127.0.0.1 that it then closes. The baseline sender of
// the download benchmark, which takes several rounds from one rawsend. Like the
// management server it answers a request: it sends only after the client's 62 bytes
// have arrived, so that the baseline's time holds the same turn-around.
//   rawsend PORT-FILE FILE...

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "KVRWire.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: rawsend PORT-FILE FILE...\n");
        return 2;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        perror("rawsend: listen");
        return 1;
    }
    FILE* pf = fopen(argv[1], "w");
    if (!pf || fprintf(pf, "%d\n", ntohs(addr.sin_port)) < 0 || fclose(pf) != 0) {
        perror("rawsend: port file");
        return 1;
    }
    std::vector<char> buf(1 << 16);
    for (int i = 2;; i = i + 1 < argc ? i + 1 : 2) {
        int c = accept(s, nullptr, nullptr);
        int in = open(argv[i], O_RDONLY);
        if (c < 0 || in < 0) {
            perror("rawsend");
            return 1;
        }
        ssize_t n;
        for (size_t got = 0; got < KVR_REQUEST_SIZE; got += static_cast<size_t>(n)) {
            n = recv(c, buf.data(), KVR_REQUEST_SIZE - got, 0);
            if (n <= 0) {
                perror("rawsend: request");
                return 1;
            }
        }
        while ((n = read(in, buf.data(), buf.size())) > 0) {
            for (ssize_t off = 0; off < n;) {
                ssize_t w = send(c, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) {
                    perror("rawsend: send");
                    return 1;
                }
                off += w;
            }
        }
        close(in);
        close(c);
    }
}
