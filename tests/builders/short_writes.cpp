// Loaded into a tool with LD_PRELOAD: every write() of more than kMost bytes to a descriptor
// past standard error writes only the first kMost, as a write to a pipe or one a signal cuts
// short can. A writer that takes the count for the whole writes a file of the wrong bytes.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>

namespace {
constexpr std::size_t kMost = 1000;
using Write = ssize_t (*)(int, const void*, std::size_t);
}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    return real(fd, data, fd > 2 && size > kMost ? kMost : size);
}
