#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace generator {

FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn)
{
    FileLines result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return result;
    }
    result.opened = true;

    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buf(kChunk);
    std::string carry;  // a line that spans two chunks
    char last = '\0';
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        result.empty = false;
        last = buf[static_cast<std::size_t>(n) - 1];
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
                carry.append(p, end);
                break;
            }
            if (carry.empty()) {
                fn(std::string_view(p, static_cast<std::size_t>(nl - p)));
            } else {
                carry.append(p, nl);
                fn(carry);
                carry.clear();
            }
            p = nl + 1;
        }
    }
    if (!carry.empty())
        fn(carry);
    result.ends_with_newline = !result.empty && last == '\n';
    ::close(fd);
    return result;
}

}  // namespace generator
