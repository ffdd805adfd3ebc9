// Preloaded (LD_PRELOAD) into a registry test's helper: makes reads of the
// registry's journal fail with EIO, as a failing disk does, whichever code
// reads it. Every read of a file named "*.journal" is counted from 1 in the
// process; with
//   WINPLAT_TEST_JOURNAL_EIO="<first> <count> [<tally file>]"
// those numbered <first> .. <first> + <count> - 1 fail, and the number of
// reads counted is written to the tally file at exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using ReadFn = ssize_t (*)(int, void*, size_t);

struct Config {
    long first = 0;
    long count = 0;
    char tally[4096] = {};
};

const Config& config() {
    static const Config c = [] {
        Config out;
        if (const char* v = std::getenv("WINPLAT_TEST_JOURNAL_EIO")) {
            std::sscanf(v, "%ld %ld %4095s", &out.first, &out.count, out.tally);
        }
        return out;
    }();
    return c;
}

std::atomic<long> reads{0};

bool isJournal(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) {
        return false;
    }
    path[n] = '\0';
    // A journal removed while open is still the one read.
    static const char kDeleted[] = " (deleted)";
    size_t len = static_cast<size_t>(n);
    if (len > sizeof kDeleted - 1 && std::strcmp(path + len - (sizeof kDeleted - 1), kDeleted) == 0) {
        len -= sizeof kDeleted - 1;
    }
    static const char kSuffix[] = ".journal";
    return len >= sizeof kSuffix - 1 &&
           std::memcmp(path + len - (sizeof kSuffix - 1), kSuffix, sizeof kSuffix - 1) == 0;
}

// Whether this read of `fd` is one to fail.
bool fails(int fd) {
    const int saved = errno;
    const bool journal = isJournal(fd);
    errno = saved;
    if (!journal) {
        return false;
    }
    const long number = reads.fetch_add(1) + 1;
    const Config& c = config();
    return number >= c.first && number < c.first + c.count;
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct Tally {
    ~Tally() {
        const Config& c = config();
        if (c.tally[0] == '\0') {
            return;
        }
        if (FILE* f = std::fopen(c.tally, "w")) {
            std::fprintf(f, "%ld\n", reads.load());
            std::fclose(f);
        }
    }
} tally;

// The read `real` would make, failed when it is one to fail.
template <typename Fn, typename... Args>
ssize_t readOrFail(Fn real, int fd, Args... args) {
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, args...);
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static const PreadFn real = next<PreadFn>("pread");
    return readOrFail(real, fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    static const PreadFn real = next<PreadFn>("pread64");
    return readOrFail(real, fd, buf, n, at);
}

ssize_t read(int fd, void* buf, size_t n) {
    static const ReadFn real = next<ReadFn>("read");
    return readOrFail(real, fd, buf, n);
}

}  // extern "C"
