/*
 * Finds substrings and Perl regular expression matches in text, and makes small string edits. A
 * pattern without metacharacters is kept as plain text and searched with find_text; any other is
 * compiled by Boost once, at construction. What Boost throws is caught: a pattern that does not
 * compile stays invalid and matches nowhere. Searches keep no state between calls, so a caller
 * walks through successive matches by passing the next start offset.
 */
#include "generator/pattern.h"

#include <boost/regex.hpp>

#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <locale>

namespace generator {

// When `literal` is set, `text` is the needle and `re` stays unused.
struct Pattern::Impl {
    bool valid = false;
    bool literal = false;
    std::string text;
    boost::regex re;
};

// The result counts from the start of `text`, not from `from`.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) noexcept
{
    const std::size_t m = needle.size();
    const std::size_t n = text.size();
    // Must precede the subtraction below, which is unsigned and would wrap.
    if (from > n)
        return std::string_view::npos;
    if (m == 0)
        return from;
    if (n - from < m)
        return std::string_view::npos;
    const char* t = text.data();
    const char* w = needle.data();
    if (m == 1) {
        const void* at = std::memchr(t + from, w[0], n - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - t) : std::string_view::npos;
    }
    std::size_t i = from;
#ifdef __SSE2__
    // Sixteen positions at a time: where the first and the last byte of the
    // needle both fit, compare the bytes between.
    const __m128i first = _mm_set1_epi8(w[0]);
    const __m128i last = _mm_set1_epi8(w[m - 1]);
    // The second load reads up to t[i + m + 14], so this bound keeps it inside the text: with m =
    // 3, one block needs n >= 18.
    for (; i + m + 15 <= n; i += 16) {
        const __m128i block_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i block_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, block_first), _mm_cmpeq_epi8(last, block_last))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            // m is at least 2 here, so m - 2 cannot wrap; for m == 2 nothing is left to compare.
            // Taking the lowest bit first gives the leftmost match.
            if (std::memcmp(t + i + bit + 1, w + 1, m - 2) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
#endif
    // With SSE2 at most 15 starts are left for this loop, otherwise all of them.
    for (; i + m <= n; ++i)
        if (t[i] == w[0] && t[i + m - 1] == w[m - 1] && std::memcmp(t + i + 1, w + 1, m - 2) == 0)
            return i;
    return std::string_view::npos;
}

// `before` is the highest start allowed, itself included: "abc" in "abcabc" is found at 3 for
// before = 3, but at 0 for before = 2.
std::size_t rfind_text(std::string_view text, std::string_view needle, std::size_t before) noexcept
{
    const std::size_t m = needle.size();
    const std::size_t n = text.size();
    if (m > n)
        return std::string_view::npos;
    const std::size_t last = before < n - m ? before : n - m;  // the last start to try
    if (m == 0)
        return last;
    const char* t = text.data();
    const char* w = needle.data();
    if (m == 1) {
        const void* at = ::memrchr(t, w[0], last + 1);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - t) : std::string_view::npos;
    }
    std::size_t end = last + 1;  // starts below `end` are left to try
#ifdef __SSE2__
    // Sixteen starts at a time, the highest first: where the first and the
    // last byte of the needle both fit, compare the bytes between.
    const __m128i first = _mm_set1_epi8(w[0]);
    const __m128i final = _mm_set1_epi8(w[m - 1]);
    // No extra bound is needed: the highest byte loaded is t[end + m - 2], and end <= n - m + 1
    // keeps that below n.
    for (; end >= 16; end -= 16) {
        const std::size_t base = end - 16;
        const __m128i block_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base));
        const __m128i block_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + m - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, block_first), _mm_cmpeq_epi8(final, block_last))));
        while (mask) {
            // The highest set bit is the rightmost candidate: mask 0x90 has 24 leading zeros,
            // giving bit 7 before bit 4.
            const unsigned bit = 31u - static_cast<unsigned>(__builtin_clz(mask));
            if (std::memcmp(t + base + bit + 1, w + 1, m - 2) == 0)
                return base + bit;
            mask &= ~(1u << bit);
        }
    }
#endif
    while (end > 0) {
        const std::size_t i = --end;
        if (t[i] == w[0] && t[i + m - 1] == w[m - 1] && std::memcmp(t + i + 1, w + 1, m - 2) == 0)
            return i;
    }
    return std::string_view::npos;
}

namespace {

// True when text holds any Perl pattern metacharacter.
bool has_pattern_metacharacter(std::string_view text) noexcept
{
    return text.find_first_of("\\^$.|?*+()[]{}") != std::string_view::npos;
}

// Boost's [:blank:] class also holds the vertical tab; in the C locale it is
// the space and the tab only. Inside a bracket expression the class is
// therefore spelled out. (Outside brackets "[:blank:]" is a plain set of its
// letters and is left alone.)
std::string c_locale_classes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    constexpr std::string_view blank = "[:blank:]";
    for (std::size_t i = 0; i < text.size();) {
        // Looks at what was just copied, an opening "[" or "[^": "[^[:blank:]]" becomes "[^ \t]".
        const bool in_bracket = !out.empty() && (out.back() == '[' || (out.size() >= 2 && out.back() == '^' && out[out.size() - 2] == '['));
        if (in_bracket && text.substr(i, blank.size()) == blank) {
            out += " \\t";
            i += blank.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

// Leaves the pattern invalid, so it matches nothing, not even empty text.
Pattern::Pattern() : impl_(std::make_unique<Impl>()) {}

Pattern::Pattern(std::string_view text) : impl_(std::make_unique<Impl>())
{
    impl_->text.assign(text);
    if (!has_pattern_metacharacter(text)) {
        impl_->literal = true;
        impl_->valid = true;
        return;
    }
    try {
        // Must come before assign(): imbue() discards an expression already compiled.
        impl_->re.imbue(std::locale::classic());
        const std::string source = c_locale_classes(text);
        impl_->re.assign(source.data(), source.data() + source.size(), boost::regex::perl);
        impl_->valid = true;
    } catch (...) {
        impl_->valid = false;
    }
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

// impl_ is null after a move, hence the check here and in search().
bool Pattern::valid() const noexcept { return impl_ && impl_->valid; }
bool Pattern::literal() const noexcept { return impl_ && impl_->literal; }

// Positions count from the start of `text`. The outputs are written only on a match, and either
// pointer may be null. A `from` equal to the text size is still searched, since a pattern can
// match empty there.
bool Pattern::search(std::string_view text, std::size_t from, std::size_t* match_pos,
                     std::size_t* match_len) const noexcept
{
    if (!impl_ || !impl_->valid || from > text.size())
        return false;
    if (impl_->literal) {
        const std::size_t at = find_text(text, impl_->text, from);
        if (at == std::string_view::npos)
            return false;
        if (match_pos) *match_pos = at;
        if (match_len) *match_len = impl_->text.size();
        return true;
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    boost::match_flag_type flags = boost::match_default;
    // Lets Boost look at the character before `from`, so that "^" and "\b" don't take `from` for
    // the start of the text: "^b" isn't found in "ab" from 1.
    if (from > 0)
        flags |= boost::match_prev_avail;
    try {
        boost::match_results<const char*> m;
        if (!boost::regex_search(begin + from, end, m, impl_->re, flags))
            return false;
        if (match_pos) *match_pos = static_cast<std::size_t>(m[0].first - begin);
        if (match_len) *match_len = static_cast<std::size_t>(m[0].second - m[0].first);
        return true;
    } catch (...) {
        // Boost gives up on a match that grows too complex: no match.
        return false;
    }
}

bool Pattern::find(std::string_view text, std::string_view* match) const noexcept
{
    std::size_t pos = 0, len = 0;
    if (!search(text, 0, &pos, &len))
        return false;
    // The view points into the caller's text and is valid only as long as that is.
    if (match) *match = text.substr(pos, len);
    return true;
}

std::string drop_front(std::string_view s, std::size_t n)
{
    return std::string(n >= s.size() ? std::string_view() : s.substr(n));
}

std::string drop_back(std::string_view s, std::size_t n)
{
    // Without the check, size() - n would wrap for a larger n and the whole string would come
    // back.
    return std::string(n >= s.size() ? std::string_view() : s.substr(0, s.size() - n));
}

// Only the first `c` goes, together with whatever follows it: "read } { write" becomes "read }
// write" for '{', then "read write" for '}'.
void erase_char_and_next(std::string& s, char c)
{
    const std::size_t at = s.find(c);
    if (at == std::string::npos)
        return;
    s.erase(at, at + 1 < s.size() ? 2 : 1);
}

}  // namespace generator
