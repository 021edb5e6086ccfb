// The straightforward walk, kept as a baseline: one formatted call per
// field through a buffered stream, the way the tool was first written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    bool reverse = false;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0)
            reverse = true;
        else if (int count = std::atoi(argv[i]); count != 0)
            counts.push_back(count);
    }
    const std::size_t n = counts.size();
    std::FILE* out = std::fopen("tvq.txt", "w");
    if (out == nullptr || n == 0)
        return 1;
    std::vector<int> index(n, 1);
    for (;;) {
        for (std::size_t k = 0; k < n; ++k)
            std::fprintf(out, "%10d", index[reverse ? n - 1 - k : k]);
        std::fputc('\n', out);
        std::size_t d = n;
        while (d > 0 && index[d - 1] == counts[d - 1])
            index[--d] = 1;
        if (d == 0)
            break;
        ++index[d - 1];
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
