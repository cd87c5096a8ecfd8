#include "generator/module/writer.h"

#include "generator/fixed_scanners.h"
#include "generator/pattern.h"

#include <string>
#include <string_view>

namespace generator {

namespace {

// Writes one line: the text, a newline, and a flush.
void end_line(std::ostream& os_policy, std::string_view text = {})
{
    os_policy << text << '\n' << std::flush;
}

// Writes the permission texts of a class or allow line, each followed by a
// blank. The compiler refuses source lines longer than 8 KiB, so once the
// line so far (`line_bytes`, counted from the last line end) holds more than
// 4000 bytes and another text follows, the line goes on after a line end and
// two tabs.
class PermissionTexts {
public:
    PermissionTexts(std::ostream& os_policy, std::size_t line_bytes) : os_(os_policy), line_bytes_(line_bytes) {}

    void write(const std::string& text, bool more_follow)
    {
        os_ << text << ' ';
        line_bytes_ += text.size() + 1;
        if (line_bytes_ > kMaxLineBytes && more_follow) {
            os_ << '\n' << std::flush << "\t\t";
            line_bytes_ = 2;
        }
    }

private:
    static constexpr std::size_t kMaxLineBytes = 4000;

    std::ostream& os_;
    std::size_t line_bytes_;
};

void write_class_lines(std::ostream& os_policy, Run& run)
{
    List v_accv;
    sort_distinct(run.v_tmp_objclass);
    for (const std::string& objclass : run.v_tmp_objclass) {
        const auto [first, last] = run.pattern_not_matched_access_vector.equal_range(objclass);
        // A class without permissions gets no line.
        if (first == last)
            continue;
        const std::string start = "\tclass " + objclass + " { ";
        os_policy << start;
        for (auto it = first; it != last; ++it) {
            // "{ read write }" -> "read write ", "read" stays "read".
            std::string accv = it->second;
            erase_char_and_next(accv, '{');
            erase_char_and_next(accv, '}');
            v_accv.push_back(std::move(accv));
        }
        sort_distinct(v_accv);
        PermissionTexts texts(os_policy, start.size());
        for (std::size_t i = 0; i < v_accv.size(); ++i)
            texts.write(v_accv[i], i + 1 < v_accv.size());
        end_line(os_policy, "};");
        v_accv.clear();
    }
}

void write_type_and_role_lines(std::ostream& os_policy, Run& run)
{
    run.v_tmp_domain.insert(run.v_tmp_domain.end(), run.v_matched_tmp_domain.begin(), run.v_matched_tmp_domain.end());
    run.v_tmp_domain.insert(run.v_tmp_domain.end(), run.v_dollar_2_domain.begin(), run.v_dollar_2_domain.end());
    sort_distinct(run.v_tmp_domain);
    for (const std::string& type : run.v_tmp_domain)
        end_line(os_policy, "\ttype " + type + ";");

    sort_distinct(run.v_role);
    for (const std::string& role : run.v_role)
        end_line(os_policy, "\trole " + role + ";");
}

void write_allow_lines(std::ostream& os_policy, const Run& run)
{
    // The head, "(.*):([^[:space:]]*)([:space:])?", runs through the class
    // name after the rule's last colon; the final "([:space:])?" is the set
    // ":space" and matches empty there. The permissions: "\{(.*)\}".

    List v_allow_first;
    Multimap pattern_allow_not_matched_echo;
    List v_allow_last;

    // Not reset between rules: a rule without braces keeps the permission
    // text of the rule before it.
    std::string allow_accv;
    for (const std::string& rule : run.v2) {
        const auto head = fixed::rule_head(rule);
        if (!head)
            continue;  // no colon: the rule contributes nothing
        std::string allow_head(*head);
        if (const auto accv = fixed::braces(rule))
            allow_accv = drop_front(drop_back(*accv, 2), 2);
        v_allow_first.push_back(allow_head);
        pattern_allow_not_matched_echo.emplace(std::move(allow_head), allow_accv);
    }

    sort_distinct(v_allow_first);
    for (std::size_t h = 0; h < v_allow_first.size(); ++h) {
        const std::string& head = v_allow_first[h];
        os_policy << head << " { ";
        PermissionTexts texts(os_policy, head.size() + 3);
        auto [it, last] = pattern_allow_not_matched_echo.equal_range(head);
        // Every head but the smallest writes the text of its first rule in
        // front of the sorted rest, not merged with it.
        const std::string* first_text = nullptr;
        if (h != 0 && it != last) {
            first_text = &it->second;
            ++it;
        }
        for (; it != last; ++it)
            v_allow_last.push_back(it->second);
        sort_distinct(v_allow_last);
        if (first_text)
            texts.write(*first_text, !v_allow_last.empty());
        for (std::size_t i = 0; i < v_allow_last.size(); ++i)
            texts.write(v_allow_last[i], i + 1 < v_allow_last.size());
        end_line(os_policy, "};");
        v_allow_last.clear();
    }
}

}  // namespace

void write_module(std::ostream& os_policy, Run& run)
{
    end_line(os_policy, "####################################################");
    end_line(os_policy, "##### This file was generated by quorlin2.12");
    end_line(os_policy, "####################################################");
    end_line(os_policy, "module my_policy_by_quorlin 1.0.0;");
    end_line(os_policy);
    end_line(os_policy, "require {");

    write_class_lines(os_policy, run);
    write_type_and_role_lines(os_policy, run);

    end_line(os_policy, "};");
    end_line(os_policy);

    write_allow_lines(os_policy, run);

    sort_distinct(run.v_domain_interface);
    for (const std::string& call : run.v_domain_interface)
        end_line(os_policy, call);
}

}  // namespace generator
