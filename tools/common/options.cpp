#include "tools/common/options.h"

#include <iostream>
#include <utility>

namespace cli {

Option flag(std::string name, std::function<void()> set)
{
    return Option{std::move(name), false,
                  [set = std::move(set)](const std::string&) {
                      set();
                      return std::string();
                  },
                  {}};
}

Option value(std::string name, std::string& target, std::string missing)
{
    return Option{std::move(name), true,
                  [&target](const std::string& v) {
                      target = v;
                      return std::string();
                  },
                  std::move(missing)};
}

std::optional<int> parse(const Program& program, const std::vector<Option>& table, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            program.usage(std::cout);
            return 0;
        }
        if (arg == "--version") {
            std::cout << program.name << " " << QUORLIN_VERSION << "\n";
            return 0;
        }
        const Option* option = nullptr;
        std::string value;
        for (const Option& o : table) {
            if (arg == o.name) {
                option = &o;
                if (o.takes_value) {
                    if (i + 1 >= argc) {
                        std::cerr << program.name << ": " << o.name << " " << o.missing << "\n";
                        return kExitUsage;
                    }
                    value = argv[++i];
                }
                break;
            }
            if (o.takes_value && arg.starts_with(o.name + "=")) {
                option = &o;
                value = arg.substr(o.name.size() + 1);
                break;
            }
        }
        if (!option) {
            std::cerr << program.name << ": unknown option '" << arg << "' (try --help)\n";
            return kExitUsage;
        }
        if (const std::string refused = option->take(value); !refused.empty()) {
            std::cerr << program.name << ": " << refused << "\n";
            return kExitUsage;
        }
    }
    return std::nullopt;
}

}  // namespace cli
