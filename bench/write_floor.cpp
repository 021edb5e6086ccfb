// The write floor: puts N bytes into tvq.txt from one ready-made buffer in
// 1 MiB writes, doing no work to make them. No writer of the same bytes
// into the same file can be much faster.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_floor BYTES\n");
        return 2;
    }
    long long left = std::atoll(argv[1]);
    const std::vector<char> buffer(std::size_t{1} << 20, ' ');
    std::FILE* out = std::fopen("tvq.txt", "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "write_floor: tvq.txt: %s\n", std::strerror(errno));
        return 1;
    }
    std::setvbuf(out, nullptr, _IONBF, 0);
    while (left > 0) {
        const std::size_t size = left < static_cast<long long>(buffer.size()) ? static_cast<std::size_t>(left) : buffer.size();
        if (std::fwrite(buffer.data(), 1, size, out) != size) {
            std::fprintf(stderr, "write_floor: tvq.txt: %s\n", std::strerror(errno));
            return 1;
        }
        left -= static_cast<long long>(size);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
