// Fuzz target: the denial-line parser. The first byte chooses the time bound,
// every following line is fed to the parser, then the rules are taken. The
// results must equal those of the reference parser (the documented patterns
// on the project's pattern engine), line by line and at the end.
#include "fuzz/check.h"
#include "generator/intake/denials.h"
#include "fuzz/reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::int64_t bound = (data[0] & 1) ? 1700000100 : 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    generator::DenialParser parser(bound);
    reference::DenialParser ref(bound);
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        parser.feed(line);
        ref.feed(line);
        if (parser.policy_selinux() != ref.policy_selinux)
            fuzzcheck::fail("rule text of a line", parser.policy_selinux(), ref.policy_selinux);
    }

    const generator::ParseResult result = parser.finish();
    const generator::List& v2 = result.v2;
    const generator::List& v_role = result.v_role;
    if (!std::is_sorted(v2.begin(), v2.end()) || std::adjacent_find(v2.begin(), v2.end()) != v2.end())
        fuzzcheck::fail("v2 is not sorted and distinct");
    if (!std::equal(v2.begin(), v2.end(), ref.rules.begin(), ref.rules.end()))
        fuzzcheck::fail("v2 differs from the reference rules",
                        v2.empty() ? std::string_view() : std::string_view(v2.front()),
                        ref.rules.empty() ? std::string_view() : std::string_view(*ref.rules.begin()));
    if (!std::equal(v_role.begin(), v_role.end(), ref.roles.begin(), ref.roles.end()))
        fuzzcheck::fail("v_role differs from the reference roles");
    return 0;
}
