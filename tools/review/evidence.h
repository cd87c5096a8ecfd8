// Why the module's lines are there: the denial rules of the working log
// (how often, how recently) and the catalogue lines that made the calls.
#pragma once

#include "tools/review/module_text.h"

#include "generator/containers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace review {

// One rule of the run, as the generator made it from the working log.
struct DenialRule {
    std::string rule;              // rule text
    std::string head;              // the head its allow line is written under
    std::optional<AllowText> parts;
    std::string key;               // the key and domain the generator files it under
    std::string domain;
    std::size_t count = 0;         // denial lines in the time window that give it
    std::int64_t newest = 0;       // newest record time of those, seconds since the epoch
    bool timed = false;            // one of them had a record time
};

// (domain, target type, class, permission)
using Access = std::tuple<std::string, std::string, std::string, std::string>;

struct Evidence {
    std::vector<DenialRule> rules;  // sorted by rule text, as the run writes them
    std::set<Access> denied;        // every denied permission in the time window
    std::map<std::string, std::vector<std::size_t>> by_head;  // allow line head -> its rules
    std::map<std::string, std::vector<std::size_t>> by_domain;
};

// Reads the denial lines of the working log as the run does (the same
// parser and time window). False when the working log cannot be read.
bool read_evidence(const std::string& working_log, std::int64_t log_from_time_int, Evidence& evidence);

// The rules written under the head of an allow line of the module.
std::vector<std::size_t> rules_of_allow_line(const Evidence& evidence, const std::string& line);

// A key through which an interface call came about.
struct KeyMatch {
    std::string key;
    std::vector<std::size_t> rules;            // the domain's rules under the key
    std::vector<std::string> catalogue_lines;  // the interface's catalogue lines that pass the key test
};

// For each key of the run, the catalogue lines that pass its key test, by
// the interface name they give.
class CatalogueMatches {
public:
    CatalogueMatches(const generator::List& v_engine, const Evidence& evidence);

    // The keys of `domain`'s rules through which the interface `name` was called.
    std::vector<KeyMatch> why(const std::string& name, const std::string& domain) const;

private:
    const generator::List& v_engine_;
    const Evidence& evidence_;
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> lines_;  // (name, key) -> lines
};

}  // namespace review
