// Failure report for the fuzz targets: prints what differs and aborts, which
// libFuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzzcheck {

inline void print_escaped(std::string_view s)
{
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '\\')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
}

[[noreturn]] inline void fail(const char* what, std::string_view got = {}, std::string_view want = {})
{
    std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n  got:  \"", what);
    print_escaped(got);
    std::fprintf(stderr, "\"\n  want: \"");
    print_escaped(want);
    std::fprintf(stderr, "\"\n");
    std::abort();
}

}  // namespace fuzzcheck
