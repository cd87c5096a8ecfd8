/*
 * Turns a finished review into text for people or tab-separated rows for programs, and runs the
 * review itself with delayed progress lines. print_review has the review made, then hands it to
 * write_text or write_tsv. The text form goes from the head and summary to the missing names, the
 * flagged lines and then a block for each line with its reasons, grants and flags. The writers
 * only read the review and keep pointers into it while they sort and group, so it must stay
 * unchanged until they return. Text taken from the module, log or policy is escaped by printable
 * on its way out.
 */
#include "tools/review/report.h"

#include "tools/catalogue/statements.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace review {

// Leaves only printable ASCII: control characters and bytes from 0x7f up become \x and two hex
// digits. A tab turns into \x09, so no value can split a TSV column or row. The backslash is
// doubled so that a literal one can be told from an escape.
std::string printable(std::string_view text)
{
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Plain char may be signed; without the cast a byte such as 0xc3 would be negative and c
        // >> 4 would index before kHex. As unsigned it gives 12 and 3, hence \xc3.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string iso_local_time(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Fails when the year does not fit into tm; the raw number of seconds is shown then.
    if (!localtime_r(&t, &tm))
        return std::to_string(seconds);
    char buf[64];
    // A return of 0 leaves the contents of buf undefined, so it must not be read.
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0)
        return std::to_string(seconds);
    std::string s = buf;
    // +0200 -> +02:00
    if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-'))
        s.insert(s.size() - 2, ":");
    return s;
}

namespace {

std::string line_text(const ModuleLine& line)
{
    // Continuation lines are shown as one line; a very long allow line is cut.
    std::string text = catalogue::collapse_whitespace(line.text);
    constexpr std::size_t kLongest = 160;
    // Keeps 152 characters, and the tail of 7 makes 159. The cut comes before the escaping, so no
    // escape is split, but escapes can still make the result longer than kLongest.
    if (text.size() > kLongest)
        text = text.substr(0, kLongest - 8) + " ... };";
    return printable(text);
}

// The width of the widest line number of the review.
std::size_t widest_number(const Review& review)
{
    // Starts at 1, so a review without lines still gives a usable width.
    std::size_t widest = 1;
    for (const LineReview& l : review.lines)
        widest = std::max(widest, std::to_string(l.line.number).size());
    return widest;
}

// "line N", N padded to `widest` digits.
std::string line_label(std::size_t number, std::size_t widest)
{
    const std::string n = std::to_string(number);
    // The min keeps the unsigned subtraction from wrapping when the number has more digits than
    // widest. Number 7 at width 3 gets two blanks before it; 1234 at width 3 gets none and is
    // printed whole.
    return "line " + std::string(widest - std::min(widest, n.size()), ' ') + n;
}

std::string times(std::size_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

std::string seen(const DenialRule& r)
{
    // The time of the newest denial is given only where the rule has times at all.
    std::string s = times(r.count);
    if (r.timed)
        s += ", last " + iso_local_time(r.newest);
    return s;
}

std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Joins what surrounds a grant with "; ": first the optional block, then each branch in the order
// of the context, as in "optional; if not (x)". An empty result means the grant is unconditional.
// The text form asks for the boolean states; the TSV form does not, so its column holds only the
// condition as written.
std::string condition_text(const Review& review, const Context& context, bool with_states)
{
    std::vector<std::string> parts;
    // The else part outranks the nesting depth: only one of the two notes is given.
    if (context.optional_else)
        parts.emplace_back("else of an optional block: never installed");
    else if (context.optional > 0)
        parts.emplace_back("optional");
    for (const Branch& b : context.branches) {
        std::string part = std::string(b.when ? "if" : "if not") + " (" + printable(b.text) + ")";
        if (with_states) {
            std::vector<std::string> names;
            // A branch may lack a parsed condition; it then shows its text alone, with neither
            // states nor a verdict.
            if (b.condition)
                b.condition->booleans(names);
            std::string states;
            for (const std::string& n : names)
                states += (states.empty() ? "" : ", ") + printable(n) + " " + review.boolean_state(n);
            if (!states.empty())
                part += ": " + states;
            // The branch is in force when the expression's value equals b.when, so for an else
            // branch a true expression means not in force. Without any known states nothing is
            // said, because every boolean would count as false.
            if (b.condition && review.booleans.states.size() &&
                b.condition->evaluate([&](const std::string& n) { return review.booleans.state(n); }) != b.when)
                part += ", not in force";
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

bool is_transition_kind(GrantKind k)
{
    return k == GrantKind::TypeTransition || k == GrantKind::TypeChange || k == GrantKind::TypeMember;
}

// Grants of these kinds that share a context and head differ only in their permission, so
// groups_of merges them and the output lists the permissions in braces. For the other kinds perm
// is already part of what rule_head prints.
bool is_av(GrantKind k)
{
    return k == GrantKind::Allow || k == GrantKind::AuditAllow || k == GrantKind::DontAudit ||
           k == GrantKind::NeverAllow;
}

// Name a with exceptions b and c gives "{ a -b -c }"; without exceptions the bare name is given.
std::string set_text(const std::string& name, const std::vector<std::string>& except)
{
    if (except.empty())
        return printable(name);
    std::string s = "{ " + printable(name);
    for (const std::string& e : except)
        s += " -" + printable(e);
    return s + " }";
}

// The rule a grant (or a group of grants of one head) stands for, perms aside.
std::string rule_head(const Grant& g)
{
    // Built before the switch for all kinds, though some of them print no target.
    const std::string source = set_text(g.source, g.source_except);
    const std::string target = set_text(g.target, g.target_except);
    switch (g.kind) {
    case GrantKind::Allow:
    case GrantKind::AuditAllow:
    case GrantKind::DontAudit:
    case GrantKind::NeverAllow:
        return std::string(keyword_of(g.kind)) + " " + source + " " + target + ":" + printable(g.objclass);
    case GrantKind::TypeTransition:
    case GrantKind::TypeChange:
    case GrantKind::TypeMember:
        return std::string(keyword_of(g.kind)) + " " + source + " " + target + ":" + printable(g.objclass) + " " +
               printable(g.perm) + (g.name.empty() ? "" : " " + printable(g.name));
    case GrantKind::Attribute: return source + " joins attribute " + printable(g.perm);
    case GrantKind::RoleTypes: return "role " + source + " types " + printable(g.perm);
    case GrantKind::RoleAttribute: return "roleattribute " + source + " " + printable(g.perm);
    case GrantKind::RoleAllow: return "allow " + source + " " + target;
    case GrantKind::RoleTransition:
        return "role_transition " + source + " " + target + (g.objclass.empty() ? "" : ":" + printable(g.objclass)) +
               " " + printable(g.perm);
    case GrantKind::Other: return printable(g.perm);
    }
    // Reached only when no case matches; the head is empty then.
    return {};
}

// The permission column of a grant in the TSV form.
std::string tsv_permission(const Grant& g)
{
    // The TSV form has no column for the rule kind, so each kind but a plain allow, and Other,
    // puts its keyword in front here. "role types" and "role allow" stand alone because write_tsv
    // puts their object into the target column.
    switch (g.kind) {
    case GrantKind::Allow: return printable(g.perm);
    case GrantKind::AuditAllow:
    case GrantKind::DontAudit:
    case GrantKind::NeverAllow: return std::string(keyword_of(g.kind)) + " " + printable(g.perm);
    case GrantKind::TypeTransition:
    case GrantKind::TypeChange:
    case GrantKind::TypeMember:
        return std::string(keyword_of(g.kind)) + " " + printable(g.perm) + (g.name.empty() ? "" : " " + printable(g.name));
    case GrantKind::Attribute: return "typeattribute " + printable(g.perm);
    case GrantKind::RoleTypes: return "role types";
    case GrantKind::RoleAttribute: return "roleattribute " + printable(g.perm);
    case GrantKind::RoleAllow: return "role allow";
    case GrantKind::RoleTransition: return "role_transition " + printable(g.perm);
    case GrantKind::Other: return printable(g.perm);
    }
    return {};
}

// Lines with the most flagged grants first, then the most grants beyond
// the denials that they add to the policy (as written, when that is not
// counted), then in module order.
std::vector<const LineReview*> ordered(const Review& review)
{
    std::vector<const LineReview*> lines;
    // The pointers lead into review.lines, so the result is valid only while that vector is left
    // alone.
    for (const LineReview& l : review.lines)
        lines.push_back(&l);
    const bool counted = review.summary.counted;
    // The stable sort is what keeps lines with equal counts in module order. A line with 2 flagged
    // grants comes before one with 1, whatever the two go beyond the denials.
    std::stable_sort(lines.begin(), lines.end(), [counted](const LineReview* a, const LineReview* b) {
        if (a->flagged != b->flagged)
            return a->flagged > b->flagged;
        return counted ? a->beyond_adds > b->beyond_adds : a->beyond > b->beyond;
    });
    return lines;
}

// Rows of label and value, the values aligned.
class Table {
public:
    void row(std::string label, std::string value) { rows_.emplace_back(std::move(label), std::move(value)); }
    void write(std::ostream& out, const std::string& indent) const
    {
        // The width is known only after all rows are in, hence the two passes. It counts bytes,
        // which match columns because escaped text is ASCII.
        std::size_t width = 0;
        for (const auto& [label, value] : rows_)
            width = std::max(width, label.size());
        // The value starts two blanks past the widest label: a label of 2 characters at width 5
        // gets 5 blanks. A row without a value ends at its label, with no trailing blanks.
        for (const auto& [label, value] : rows_)
            out << indent << label << (value.empty() ? std::string() : std::string(width - label.size() + 2, ' ') + value)
                << '\n';
    }

private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

std::string flag_categories(const LineReview& line)
{
    // Each category once, in the order of its first flagged grant. A set would sort them and lose
    // that order.
    std::vector<std::string> categories;
    for (const ReviewedGrant& g : line.grants)
        if (g.flag && std::find(categories.begin(), categories.end(), g.flag->danger->category) == categories.end())
            categories.emplace_back(g.flag->danger->category);
    std::string s;
    for (const std::string& c : categories)
        s += (s.empty() ? "" : ", ") + c;
    return s;
}

// With a policy to count against this gives, for example, "5 granted, 2 beyond; adds 3, 1 of them
// beyond; 1 flagged". Without one it is "5 granted, 2 beyond, 1 flagged", which is why the last
// separator varies.
std::string counts(const Review& review, const LineReview& line)
{
    std::string s = std::to_string(line.permissions) + " granted, " + std::to_string(line.beyond) + " beyond";
    if (review.summary.counted)
        s += "; adds " + std::to_string(line.adds) + ", " + std::to_string(line.beyond_adds) + " of them beyond";
    if (line.flagged)
        s += (review.summary.counted ? "; " : ", ") + std::to_string(line.flagged) + " flagged";
    return s;
}

// "adds N, M of them beyond" of what a rule brings.
std::string added_text(std::size_t adds, std::size_t beyond)
{
    return "adds " + std::to_string(adds) + ", " + std::to_string(beyond) + " of them beyond";
}

// An allow line points straight at the denial rules that explain it. A call gets there through its
// keys: each key is shown with the catalogue lines it matched, then with the denial rules behind
// it.
void write_why(std::ostream& out, const Review& review, const LineReview& line)
{
    const auto rule_row = [&](const char* label, std::size_t r) {
        // The numbers index review.evidence.rules without a range check, so lines and evidence
        // must come from the same review.
        const DenialRule& d = review.evidence.rules[r];
        out << "    " << label << printable(d.rule) << "  (" << seen(d) << ")\n";
    };
    if (line.line.kind == LineKind::Allow) {
        for (std::size_t i = 0; i < line.rules.size(); ++i)
            rule_row(i == 0 ? "why     " : "        ", line.rules[i]);
        if (line.rules.empty())
            out << "    why     no denial of the working log has this head\n";
        return;
    }
    bool first = true;
    for (const KeyMatch& key : line.keys) {
        out << "    " << (first ? "why     " : "        ") << "key " << printable(key.key);
        for (const std::string& c : key.catalogue_lines)
            out << (c == key.catalogue_lines.front() ? " matched " : "\n                         ") << printable(c);
        out << '\n';
        for (std::size_t r : key.rules)
            rule_row("          ", r);
        first = false;
    }
    if (line.keys.empty())
        out << "    why     no key of the working log's denials leads to this call\n";
}

// Grants that are printed as one row. The pointers lead into the line's grants, and first is the
// same grant as the front of the list.
struct Group {
    const ReviewedGrant* first = nullptr;
    std::vector<const ReviewedGrant*> grants;
};

// Groups come out in the order in which their first grants appear; the map only finds the place of
// a head that was seen before.
std::vector<Group> groups_of(const LineReview& line)
{
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const ReviewedGrant& g : line.grants) {
        // The context is part of the key, so the same rule in two branches stays two rows, each
        // with its own condition.
        std::string key = std::to_string(g.grant.context) + '\0' + rule_head(g.grant);
        // The count of groups makes the key unique: each such grant opens a group, so the next one
        // sees a higher number. Two equal type transitions at the start of a line get 0 and 1 and
        // stay apart.
        if (!is_av(g.grant.kind))
            key += '\0' + std::to_string(groups.size());  // one group each
        // The value offered is the place the new group will take, so it is right only if the push
        // follows at once.
        const auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh)
            groups.push_back(Group{&g, {}});
        groups[it->second].grants.push_back(&g);
    }
    return groups;
}

// One group of a line's grants: the rule head with its permissions and what
// of them goes beyond the denials, or what an attribute membership brings.
std::string group_text(const Review& review, const LineReview& line, const Group& group)
{
    // The first grant can speak for the whole group, as context and head are the same in all of
    // it.
    const Grant& g = group.first->grant;
    const std::string condition = condition_text(review, line.contexts[g.context], true);
    std::string text = condition.empty() ? "" : "[" + condition + "] ";
    text += rule_head(g);
    if (is_av(g.kind)) {
        std::vector<std::string> perms, beyond;
        for (const ReviewedGrant* r : group.grants) {
            perms.push_back(printable(r->grant.perm));
            if (r->beyond)
                beyond.push_back(printable(r->grant.perm));
        }
        // Both lists are sorted by name, so the row does not depend on the order of the grants.
        std::sort(perms.begin(), perms.end());
        std::sort(beyond.begin(), beyond.end());
        text += " {";
        for (const std::string& p : perms)
            text += " " + p;
        text += " }";
        // For an attribute the number of types behind it shows how wide the rule reaches.
        if (g.kind == GrantKind::Allow && review.facts.is_attribute(g.target))
            text += "  (" + printable(g.target) + ": " + plural(group.first->target_types, "type", "types") + ")";
        // The names are repeated only when part of the set goes beyond. With getattr, open and
        // read granted and only open beyond, the row ends in "beyond: open"; with all three beyond
        // it says "beyond: all".
        if (!beyond.empty() && beyond.size() == perms.size()) {
            text += "  beyond: all";
        } else if (!beyond.empty()) {
            text += "  beyond:";
            for (const std::string& p : beyond)
                text += " " + p;
        }
        std::size_t adds = 0, beyond_adds = 0;
        // The counts are kept per permission, so the row shows their sum. It is left out when
        // nothing is added or there is no policy to count against.
        for (const ReviewedGrant* r : group.grants) {
            adds += r->adds;
            beyond_adds += r->beyond_adds;
        }
        if (g.kind == GrantKind::Allow && review.summary.counted && adds)
            text += "  " + added_text(adds, beyond_adds);
    } else if (g.kind == GrantKind::Attribute) {
        // For a membership perm holds the attribute's name, which is also the key into
        // attribute_rules. An attribute without an entry there gets no remark.
        if (group.first->already)
            text += " (already a member in the policy)";
        else if (const auto it = review.attribute_rules.find(g.perm); it != review.attribute_rules.end())
            text += " (" + added_text(group.first->adds, group.first->beyond_adds) + ": " +
                    plural(it->second.as_source, "allow rule", "allow rules") + " from it, " +
                    std::to_string(it->second.as_target) + " to it, " +
                    plural(it->second.constraints, "constraint names", "constraints name") + " it)";
    } else if (is_transition_kind(g.kind)) {
        if (group.first->already)
            text += " (already in the policy)";
    }
    return text;
}

// A line's flagged grants, one row per row of the danger table and head.
void write_flags(std::ostream& out, const LineReview& line)
{
    std::map<std::string, std::vector<const ReviewedGrant*>> flagged;
    // The map would give the keys in sorted order; this list keeps the order in which the flags
    // first appear.
    std::vector<std::string> order;
    for (const ReviewedGrant& g : line.grants) {
        if (!g.flag)
            continue;
        // Permissions share a row only if category, reason, context and rule head all agree. Two
        // reasons for the same rule thus give two rows.
        const std::string key = std::string(g.flag->danger->category) + '\0' + g.flag->danger->why + '\0' +
                                std::to_string(g.grant.context) + '\0' + rule_head(g.grant);
        if (!flagged.count(key))
            order.push_back(key);
        flagged[key].push_back(&g);
    }
    for (const std::string& key : order) {
        const auto& grants = flagged[key];
        // The first grant stands for the row, so the list of included names below is taken from it
        // alone.
        const ReviewedGrant& g = *grants.front();
        std::string text = std::string(g.flag->danger->category) + ": " + rule_head(g.grant);
        if (is_av(g.grant.kind)) {
            text += " {";
            for (const ReviewedGrant* r : grants)
                text += " " + printable(r->grant.perm);
            text += " }";
        }
        if (!g.flag->via.empty()) {
            // The name whose members are listed: what perm names outside the access rules, else
            // the target. A target of "self" says nothing by itself, so the source stands in for
            // it.
            const std::string& subject = !is_av(g.grant.kind)       ? g.grant.perm
                                         : g.grant.target == "self" ? g.grant.source
                                                                    : g.grant.target;
            text += " (" + printable(subject) + " includes";
            std::size_t shown = 0;
            for (const std::string& v : g.flag->via) {
                // Three names are shown at most. With exactly three the loop ends without dots; a
                // fourth brings " ..." and ends it.
                if (shown++ == 3) {
                    text += " ...";
                    break;
                }
                text += " " + printable(v);
            }
            text += ")";
        }
        text += ": ";
        text += g.flag->danger->why;
        out << "    !       " << text << '\n';
    }
}

// The rows of a line's grants, at most `max_rows` of them and then how many
// more there are; its flags and what could not be read.
void write_grants(std::ostream& out, const Review& review, const LineReview& line, std::size_t max_rows)
{
    const char* label = "grants  ";
    // Gives the real label to whichever row is written first and blanks of the same width to the
    // later ones. With max_rows 0 the label therefore goes to the "... and N more" row.
    const auto next_label = [&] {
        const char* l = label;
        label = "        ";
        return l;
    };
    const std::vector<Group> groups = groups_of(line);
    const std::size_t shown = std::min(groups.size(), max_rows);
    for (std::size_t i = 0; i < shown; ++i)
        out << "    " << next_label() << group_text(review, line, groups[i]) << '\n';
    // Counts the remaining groups, that is rows, not single permissions.
    if (shown < groups.size())
        out << "    " << next_label() << "... and " << groups.size() - shown << " more\n";
    // Said only of a line that was expanded and proved empty; for one that was not expanded,
    // "nothing" would be a false statement.
    if (line.grants.empty() && line.expanded)
        out << "    " << next_label() << "nothing\n";
    // The flags are written in full whatever max_rows is, so a shortened list of grants hides none
    // of them.
    write_flags(out, line);
    for (const std::string& u : line.unreadable)
        out << "    ?       not read: " << printable(u) << '\n';
}

// The head of the text: the policy, the booleans and the denials.
void write_head(std::ostream& out, const Review& review)
{
    out << "Review of " << printable(review.module_file) << '\n';
    Table head;
    // Without a policy the note gives the reason, and the row also says which checks the reader
    // must do without.
    head.row("policy", review.facts.loaded() ? printable(review.policy)
                                           : "none (" + printable(review.policy_note) +
                                                 "): names are not checked, attributes not expanded");
    // The empty label puts the note below the policy's name, in the value column.
    if (review.facts.loaded() && !review.policy_note.empty())
        head.row("", printable(review.policy_note));
    head.row("booleans", review.booleans.current ? "current states of the running kernel"
                                                 : "the policy's defaults (SELinux is not enabled here)");
    // A start time of 0 stands for the whole log.
    head.row("denials", printable(review.working_log) + ", " +
                            (review.log_from_time_int == 0
                                 ? std::string("all time")
                                 : "since " + iso_local_time(review.log_from_time_int) + " (the last 30 minutes)"));
    head.write(out, "  ");
}

void write_summary(std::ostream& out, const Review& review)
{
    const Summary& s = review.summary;
    out << "\nSummary\n";
    if (s.counted)
        out << "  the module adds " << s.adds << " grants to the policy, " << s.beyond_adds << " of them beyond the "
            << s.denied << " denied\n";
    else
        out << "  what the module adds to the policy is not counted: there is no policy to count against\n";
    Table summary;
    summary.row("module lines", std::to_string(s.lines) + " (" + std::to_string(s.allow_lines) + " allow, " +
                                    std::to_string(s.call_lines) + " calls)");
    summary.row("denied permissions", std::to_string(s.denied));
    summary.row("permissions granted", std::to_string(s.granted));
    summary.row("granted beyond the denials", std::to_string(s.beyond));
    summary.row("flagged lines", std::to_string(s.flagged_lines));
    // Zero would be misleading without a policy, so the row says that nothing was checked.
    // Otherwise 3 missing names, 1 of them optional, give "3 (1 only in optional blocks)".
    summary.row("names the policy lacks",
                !review.facts.loaded() ? std::string("not checked")
                : s.missing_optional ? std::to_string(s.missing) + " (" + std::to_string(s.missing_optional) +
                                           " only in optional blocks)"
                                     : std::to_string(s.missing));
    summary.row("other rules", plural(s.transitions, "type transition", "type transitions") + ", " +
                                   plural(s.memberships, "attribute membership", "attribute memberships") + ", " +
                                   plural(s.role_rules, "role rule", "role rules") + ", " +
                                   plural(s.silenced, "dontaudit or auditallow rule", "dontaudit or auditallow rules") +
                                   ", " + std::to_string(s.other) + " other");
    if (s.not_expanded)
        summary.row("not expanded", plural(s.not_expanded, "line", "lines"));
    if (s.set_aside_rules || s.set_aside_roles)
        summary.row("set aside", plural(s.set_aside_rules, "rule", "rules") + " and " +
                                     plural(s.set_aside_roles, "role", "roles") + " (under Would not install)");
    summary.write(out, "  ");
}

// What the generator set aside, as its blocks at the end of the module say.
void write_set_aside(std::ostream& out, const Review& review)
{
    for (const SetAsideBlock& block : review.set_aside) {
        out << "  set aside: " << printable(block.why) << '\n';
        // One table per block, so a long entry widens only the block it belongs to.
        Table table;
        for (const SetAside& entry : block.entries)
            table.row(printable(entry.text), entry.missing.empty() ? "" : "(" + printable(entry.missing) + ")");
        table.write(out, "    ");
    }
}

// The names the policy lacks, those needed outside optional blocks first,
// then what the generator set aside.
void write_missing(std::ostream& out, const Review& review)
{
    // With nothing to report even the heading is left out.
    if (review.missing.empty() && review.set_aside.empty())
        return;
    out << "\nWould not install\n";
    std::vector<const MissingName*> names;
    for (const MissingName& m : review.missing)
        names.push_back(&m);
    // Names needed outside optional blocks come first, as they are the ones that stop the
    // installation; within each half the review's order stays.
    std::stable_sort(names.begin(), names.end(),
                     [](const MissingName* a, const MissingName* b) { return !a->optional_only && b->optional_only; });
    Table table;
    for (const MissingName* m : names) {
        std::string lines = m->lines.size() == 1 ? "line" : "lines";
        for (std::size_t n : m->lines)
            lines += (n == m->lines.front() ? " " : ", ") + std::to_string(n);
        if (m->optional_only)
            lines += "  (only in optional blocks, which are left out)";
        table.row(m->kind + "  " + printable(name_text(m->kind, m->name, m->objclass)), lines);
    }
    table.write(out, "  ");
    write_set_aside(out, review);
}

}  // namespace

void write_text(std::ostream& out, const Review& review)
{
    write_head(out, review);
    write_summary(out, review);
    write_missing(out, review);

    const std::vector<const LineReview*> lines = ordered(review);
    // Measured over all lines, so the numbers align in the flagged list as well as in the full
    // one.
    const std::size_t widest = widest_number(review);
    if (review.summary.flagged_lines) {
        out << "\nFlagged lines\n";
        Table table;
        for (const LineReview* l : lines)
            if (l->flagged)
                table.row(line_label(l->line.number, widest) + "  " + line_text(l->line),
                          std::to_string(l->flagged) + " flagged: " + flag_categories(*l));
        table.write(out, "  ");
    }

    out << "\nLines\n";
    if (lines.empty())
        out << "  none: the module has no allow line and no call line\n";
    for (const LineReview* l : lines)
        write_line(out, review, *l, widest);
}

// For callers that print single lines with write_line and want the same alignment as the full
// text.
std::size_t line_number_width(const Review& review)
{
    return widest_number(review);
}

// Writes the block of one line: its text and counts, then why it is there, a note if it has one,
// and its grants with their flags. max_grant_rows limits only the rows of grants.
void write_line(std::ostream& out, const Review& review, const LineReview& line, std::size_t number_width,
                std::size_t max_grant_rows)
{
    out << "  " << line_label(line.line.number, number_width) << "  " << line_text(line.line) << "    "
        << counts(review, line) << '\n';
    write_why(out, review, line);
    if (!line.note.empty())
        out << "    note    " << printable(line.note) << '\n';
    write_grants(out, review, line, max_grant_rows);
}

// Rows follow the module's order, not that of the text form. Each grant gives one row of 12
// fields; a line without grants, or with missing names that no grant row mentions, gets one more
// row.
void write_tsv(std::ostream& out, const Review& review)
{
    out << "module_line\tkind\tsource\ttarget\tclass\tpermission\tbeyond\tflag\tmissing\tcondition\tadds\tbeyond_adds\n";
    const bool counted = review.summary.counted;
    // Yields the last two fields with their leading tabs. Without counts both stay empty, so a row
    // still has 12 fields and no count is mistaken for zero.
    const auto added = [counted](std::size_t adds, std::size_t beyond) {
        return counted ? '\t' + std::to_string(adds) + '\t' + std::to_string(beyond) : std::string("\t\t");
    };
    for (const LineReview& l : review.lines) {
        const char* kind = l.line.kind == LineKind::Allow ? "allow" : "call";
        std::vector<std::string> unlisted;  // names the line needs that no grant row names
        std::set<std::string> optional;     // of them, those only optional blocks need
        for (const MissingName& m : review.missing)
            if (std::find(m.lines.begin(), m.lines.end(), l.line.number) != m.lines.end()) {
                // Stored in escaped form, because the grants' names are escaped as well before
                // they are compared and removed below.
                unlisted.push_back(printable(name_text(m.kind, m.name, m.objclass)));
                if (m.optional_only)
                    optional.insert(unlisted.back());
            }
        for (const ReviewedGrant& g : l.grants) {
            std::string missing;
            for (const std::string& m : g.missing) {
                missing += (missing.empty() ? "" : ", ") + printable(m);
                // The name now stands in this grant's row, so the extra row need not repeat it.
                unlisted.erase(std::remove(unlisted.begin(), unlisted.end(), printable(m)), unlisted.end());
            }
            // For both attribute kinds the target field stays empty, as the attribute is named in
            // the permission field. For role types the type is in perm and moves to the target
            // field.
            out << l.line.number << '\t' << kind << '\t' << set_text(g.grant.source, g.grant.source_except) << '\t'
                << (g.grant.kind == GrantKind::Attribute || g.grant.kind == GrantKind::RoleAttribute
                        ? std::string()
                        : g.grant.kind == GrantKind::RoleTypes ? printable(g.grant.perm)
                                                               : set_text(g.grant.target, g.grant.target_except))
                << '\t' << printable(g.grant.objclass) << '\t' << tsv_permission(g.grant) << '\t' << (g.beyond ? 1 : 0)
                << '\t' << (g.flag ? g.flag->danger->category : "") << '\t' << missing << '\t'
                << condition_text(review, l.contexts[g.grant.context], false) << added(g.adds, g.beyond_adds) << '\n';
        }
        // Also keeps a line without any grant visible in the output.
        if (l.grants.empty() || !unlisted.empty()) {
            std::string missing;
            // Starts false when no name is left, so a line that merely has no grants is not marked
            // optional. One name needed outside an optional block is enough to clear the mark.
            bool all_optional = !unlisted.empty();
            for (const std::string& m : unlisted) {
                missing += (missing.empty() ? "" : ", ") + m;
                all_optional = all_optional && optional.count(m);
            }
            out << l.line.number << '\t' << kind << "\t\t\t\t\t0\t\t" << missing << '\t'
                << (all_optional ? "optional" : "") << added(0, 0) << '\n';
        }
    }
}

namespace {

// Shows progress lines only once the work has taken longer than `quiet`:
// then the latest line at once, and every later one as it comes.
class SlowProgress {
public:
    SlowProgress(std::ostream& err, std::string prefix, std::chrono::milliseconds quiet)
        : err_(err), prefix_(std::move(prefix))
    {
        // Started in the body, when the members it uses have been built. From here on latest_,
        // showing_, done_ and the output to err_ are used under mutex_.
        watcher_ = std::thread([this, quiet] {
            std::unique_lock lock(mutex_);
            // wait_for gives the value of done_, so the branch is taken only when the quiet time
            // ran out first. The predicate also covers a finish before the wait begins and
            // spurious wake-ups.
            if (!done_cv_.wait_for(lock, quiet, [this] { return done_; })) {
                showing_ = true;
                // No line may have come yet; showing_ is set already, so the first one is printed
                // on arrival.
                if (!latest_.empty())
                    err_ << prefix_ << latest_ << std::endl;
            }
        });
    }
    ~SlowProgress()
    {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, or the watcher could test done_, miss the notification and sleep
            // for the rest of the quiet time.
            done_ = true;
        }
        done_cv_.notify_all();
        // Destroying a thread that is still joinable ends the program, and the watcher uses
        // members that are about to go.
        watcher_.join();
    }
    void operator()(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        // During the quiet time a line is only remembered and replaces the one before. With a
        // quiet time of 2 s and lines at 0.5 s and 1.5 s, only the second is printed, at 2 s.
        latest_ = line;
        if (showing_)
            err_ << prefix_ << line << std::endl;
    }

private:
    std::ostream& err_;
    std::string prefix_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    std::string latest_;
    bool done_ = false, showing_ = false;
    std::thread watcher_;
};

}  // namespace

// Makes the review and writes it in the chosen format. Returns false, with a message on err, when
// the review cannot be made or out cannot be written; in the second case part of it may already be
// out.
bool print_review(const ReviewOptions& options, Format format, std::ostream& out, std::ostream& err,
                  const std::string& program, std::chrono::milliseconds quiet)
{
    Review review;
    std::string error;
    bool made = false;
    {
        // The inner scope ends the progress before anything else is written: the destructor waits
        // for the watcher, so no late progress line can mix with the messages or the review.
        SlowProgress progress(err, program + ": review: ", quiet);
        ReviewOptions with_progress = options;
        // Set on a copy, as the caller's options are const, and in place of any callback they
        // hold. It refers to progress, which is declared first and so outlives the copy.
        with_progress.progress = [&](const std::string& line) { progress(line); };
        made = make_review(with_progress, review, error);
    }
    // Printed whether or not the review was made, and before the error if there is one.
    if (!review.temp_note.empty())
        err << program << ": " << printable(review.temp_note) << '\n';
    if (!made) {
        err << program << ": cannot review the module: " << printable(error) << '\n';
        return false;
    }
    if (format == Format::Tsv)
        write_tsv(out, review);
    else
        write_text(out, review);
    // Buffered output can fail as late as the flush, on a full disk for example; testing the
    // stream earlier would miss that.
    out.flush();
    if (!out) {
        err << program << ": cannot write the review\n";
        return false;
    }
    return true;
}

}  // namespace review
