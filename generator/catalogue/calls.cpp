/*
 * Turns one interface name and one domain into the text of a policy call, together with the types,
 * classes and permission pairs which that call brings along. The name decides the form: its text
 * is tested for known substrings, first the domain transitions, then the file-transition table,
 * then the pty and cron cases, and the first hit settles the arguments. A name that hits nothing
 * gets the domain as its one argument. The patterns and tables are constant and shared by all
 * calls, while each result is built in a fresh CallResult, so calls do not affect each other.
 */
#include "generator/catalogue/calls.h"

#include "generator/pattern.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace generator {

namespace {

constexpr const char* bracket_first_str = "(";
constexpr const char* bracket_last_str = ")";
constexpr const char* comma_str = ",";
// Written as the last argument of the file-transition calls: the third one after a second type, or
// the second one in the row that has no type.
constexpr const char* private_type = "file";
// Begins with an underscore because it is joined straight to the stem: "foo_t" loses "_t" and
// becomes "foo_domtransed_t".
constexpr const char* domtransed = "_domtransed_t";
constexpr const char* tmp_filetrans_echo = "tmp_runtime_t";
constexpr const char* filetransed = "_pty_t";

// Classes and permissions that go with a domain transition.
constexpr const char* pair_process = "process";
constexpr const char* pair_association = "association";
constexpr const char* pair_packet = "packet";
constexpr const char* pair_netif = "netif";
constexpr const char* pair_node = "node";
constexpr const char* pair_tcp_socket = "tcp_socket";
constexpr const char* pair_udp_socket = "udp_socket";
constexpr const char* pair_capability = "capability";
constexpr const char* pair_security = "security";

constexpr const char* paired_transition = "transition";
constexpr const char* paired_siginh = "siginh";
constexpr const char* paired_rlimitinh = "rlimitinh";
constexpr const char* paired_noatsecure = "noatsecure";
constexpr const char* paired_sendto = "sendto";
constexpr const char* paired_recvfrom = "recvfrom";
constexpr const char* paired_send = "send";
constexpr const char* paired_recv = "recv";
constexpr const char* paired_tcp_send = "tcp_send";
constexpr const char* paired_tcp_recv = "tcp_recv";
constexpr const char* paired_udp_send = "udp_send";
constexpr const char* paired_udp_recv = "udp_recv";
constexpr const char* paired_send_msg = "send_msg";
constexpr const char* paired_recv_msg = "recv_msg";
constexpr const char* paired_node_bind = "node_bind";
constexpr const char* paired_name_bind = "name_bind";
constexpr const char* paired_name_connect = "name_connect";
constexpr const char* paired_net_bind_service = "net_bind_service";
constexpr const char* paired_setbool = "setbool";
constexpr const char* paired_setenforce = "setenforce";

// One class and one permission on it; a class with several permissions takes several rows.
struct PairedEntry {
    const char* objclass;
    const char* permission;
};

// Insertion order: class by class, permissions in the order listed.
constexpr PairedEntry kPairedAccess[] = {
    {pair_process, paired_transition},
    {pair_process, paired_siginh},
    {pair_process, paired_rlimitinh},
    {pair_process, paired_noatsecure},
    {pair_association, paired_sendto},
    {pair_association, paired_recvfrom},
    {pair_packet, paired_sendto},
    {pair_packet, paired_recvfrom},
    {pair_packet, paired_send},
    {pair_packet, paired_recv},
    {pair_netif, paired_sendto},
    {pair_netif, paired_recvfrom},
    {pair_netif, paired_tcp_send},
    {pair_netif, paired_tcp_recv},
    {pair_netif, paired_udp_send},
    {pair_netif, paired_udp_recv},
    {pair_node, paired_tcp_send},
    {pair_node, paired_tcp_recv},
    {pair_node, paired_udp_send},
    {pair_node, paired_udp_recv},
    {pair_tcp_socket, paired_send_msg},
    {pair_tcp_socket, paired_recv_msg},
    {pair_tcp_socket, paired_node_bind},
    {pair_tcp_socket, paired_name_bind},
    {pair_tcp_socket, paired_name_connect},
    {pair_udp_socket, paired_send_msg},
    {pair_udp_socket, paired_recv_msg},
    {pair_udp_socket, paired_node_bind},
    {pair_udp_socket, paired_name_bind},
    {pair_capability, paired_net_bind_service},
    {pair_security, paired_setbool},
    {pair_security, paired_setenforce},
};

// Each class of kPairedAccess once, in the same order. The two tables are kept in step by hand: a
// class added only above would bring its pairs into the result but not its name into the class
// list.
constexpr const char* kPairedClasses[] = {
    pair_process, pair_association, pair_packet, pair_netif, pair_node,
    pair_tcp_socket, pair_udp_socket, pair_capability, pair_security,
};

// Adds the whole fixed set to the result, whatever the name or domain; only the domain-transition
// branch of build_call uses it.
void add_paired_access(CallResult& call)
{
    for (const PairedEntry& entry : kPairedAccess)
        call.pattern_not_matched_access_vector.emplace(entry.objclass, entry.permission);
    for (const char* objclass : kPairedClasses)
        call.v_matched_tmp_objclass.emplace_back(objclass);
}

// How a file-transition row makes its second argument.
enum class Second { Fixed, StemJoined, None };

// One file-transition case: when exp is found in the name, kind and text say how the second
// argument is made. The row does not own the pattern; exp points at a member of the same
// CallPatterns object.
struct FiletransRow {
    const Pattern* exp;
    Second kind;
    // Null when kind is None, so kind must be checked before a string is built from it.
    const char* text;  // the fixed type, or the text after the stem
};

// The name patterns: plain texts, so each is a substring test on the name.
// Their rows refer to them, so the one instance never moves.
struct CallPatterns {
    Pattern m_auth_domtrans_exp{"auth_domtrans"};
    // Also found inside "sbin_domtrans", which does no harm because all seven domain transitions
    // lead to the same result.
    Pattern m_bin_domtrans_exp{"bin_domtrans"};
    Pattern m_cifs_domtrans_exp{"cifs_domtrans"};
    Pattern m_nfs_domtrans_exp{"nfs_domtrans"};
    Pattern m_sbin_domtrans_exp{"sbin_domtrans"};
    Pattern m_shell_domtrans_exp{"shell_domtrans"};
    Pattern m_spec_domtrans_exp{"spec_domtrans"};
    Pattern m_boot_filetrans_exp{"boot_filetrans"};
    Pattern m_etc_filetrans_exp{"etc_filetrans"};
    Pattern m_home_filetrans_exp{"home_filetrans"};
    Pattern m_kernel_modules_filetrans_exp{"kernel_modules_filetrans"};
    Pattern m_lock_filetrans_exp{"lock_filetrans"};
    Pattern m_pid_filetrans_exp{"pid_filetrans"};
    Pattern m_usr_filetrans_exp{"usr_filetrans"};
    // Not a substring of "tmpfs_filetrans", since "fs" stands before the underscore there, so the
    // two rows do not compete. The same holds for "var_filetrans" and "var_lib_filetrans".
    Pattern m_tmp_filetrans_exp{"tmp_filetrans"};
    Pattern m_var_filetrans_exp{"var_filetrans"};
    Pattern m_var_lib_filetrans_exp{"var_lib_filetrans"};
    Pattern m_tmpfs_filetrans_exp{"tmpfs_filetrans"};
    Pattern m_log_filetrans_exp{"log_filetrans"};
    Pattern m_spool_filetrans_exp{"spool_filetrans"};
    // The row for "home_filetrans" is tried earlier but does not catch this name, because "_dir"
    // follows "home" here.
    Pattern m_home_dir_filetrans_exp{"userdom_generic_user_home_dir_filetrans_generic_user_home_content"};
    Pattern m_sysadm_home_dir_filetrans_exp{"userdom_sysadm_home_dir_filetrans"};
    Pattern m_create_pty_exp{"create_pty"};
    Pattern m_cron_system_entry_exp{"cron_system_entry"};

    // The domain transitions: any of them decides.
    const Pattern* domtrans[7] = {&m_auth_domtrans_exp, &m_bin_domtrans_exp,   &m_cifs_domtrans_exp,
                                  &m_nfs_domtrans_exp,  &m_sbin_domtrans_exp,  &m_shell_domtrans_exp,
                                  &m_spec_domtrans_exp};
    // The file transitions, in the order they are tried.
    FiletransRow filetrans[15] = {
        {&m_boot_filetrans_exp, Second::Fixed, "boot_runtime_t"},
        {&m_etc_filetrans_exp, Second::Fixed, "etc_runtime_t"},
        {&m_home_filetrans_exp, Second::Fixed, "home_runtime_t"},
        {&m_kernel_modules_filetrans_exp, Second::Fixed, "kernel_modules_runtime_t"},
        {&m_lock_filetrans_exp, Second::Fixed, "lock_runtime_t"},
        {&m_pid_filetrans_exp, Second::Fixed, "pid_runtime_t"},
        {&m_usr_filetrans_exp, Second::Fixed, "usr_runtime_t"},
        {&m_tmp_filetrans_exp, Second::StemJoined, tmp_filetrans_echo},
        {&m_var_filetrans_exp, Second::Fixed, "var_runtime_t"},
        {&m_var_lib_filetrans_exp, Second::Fixed, "var_lib_runtime_t"},
        {&m_tmpfs_filetrans_exp, Second::Fixed, "tmpfs_runtime_t"},
        {&m_log_filetrans_exp, Second::Fixed, "log_runtime_t"},
        {&m_spool_filetrans_exp, Second::Fixed, "spool_runtime_t"},
        {&m_home_dir_filetrans_exp, Second::None, nullptr},
        {&m_sysadm_home_dir_filetrans_exp, Second::Fixed, "sysadm_home_dir_runtime_t"},
    };

    // Has to be spelled out: declaring the move constructor below suppresses the implicit default
    // one.
    CallPatterns() = default;
    // Deleting the move also rules out copying. The pointers in domtrans and filetrans hold
    // addresses of this object's own members, so in a copy they would still point into the old
    // object.
    CallPatterns(CallPatterns&&) = delete;
};

const CallPatterns& call_patterns()
{
    // Built on the first call and kept until the program ends; the language makes this
    // initialization safe when several threads arrive at once.
    static const CallPatterns patterns;
    return patterns;
}

}  // namespace

// Builds the call text from left to right and returns from the first case that fits, so the order
// of the tests is part of the result: a name holding both a domain and a file transition is
// treated as a domain transition. With the domain "foo_t", "x_bin_domtrans" gives
// "x_bin_domtrans(foo_t,foo_domtransed_t)" and "x_etc_filetrans" gives
// "x_etc_filetrans(foo_t,etc_runtime_t,file)".
CallResult build_call(const std::string& result_str, const std::string& domain_dollar_1)
{
    const CallPatterns& p = call_patterns();
    const auto contains = [&](const Pattern* exp) { return exp->found_in(result_str); };
    // The domain without its "_t"; an empty or one-character domain gives an
    // empty stem.
    const auto stem = [&] { return drop_back(domain_dollar_1, 2); };

    CallResult call;
    // An alias for the field in the result, so the text grows in place. From here on the bracket
    // is open, and each path has to close it before it returns.
    std::string& domain_interface_echo = call.domain_interface_echo;
    domain_interface_echo = result_str;
    domain_interface_echo += bracket_first_str;
    domain_interface_echo += domain_dollar_1;
    // ",second)" or ",second,file)"; the made-up type is declared.
    const auto close_with_second = [&](std::string domain_dollar_2, bool with_file) {
        domain_interface_echo += comma_str;
        domain_interface_echo += domain_dollar_2;
        if (with_file) {
            domain_interface_echo += comma_str;
            domain_interface_echo += private_type;
        }
        domain_interface_echo += bracket_last_str;
        // The move comes last because the text above still needs the string.
        call.v_dollar_2_domain.push_back(std::move(domain_dollar_2));
    };

    if (std::any_of(std::begin(p.domtrans), std::end(p.domtrans), contains)) {
        close_with_second(stem() + domtransed, false);
        add_paired_access(call);
        return call;
    }
    // Row order matters when a name holds several of the texts: the first row found wins and the
    // rest are not tried.
    for (const FiletransRow& row : p.filetrans) {
        if (!contains(row.exp))
            continue;
        // No second type is made here, so the call reads "name(domain,file)" and v_dollar_2_domain
        // stays empty.
        if (row.kind == Second::None) {
            domain_interface_echo += comma_str;
            domain_interface_echo += private_type;
            domain_interface_echo += bracket_last_str;
        } else {
            close_with_second(row.kind == Second::Fixed ? std::string(row.text) : stem() + row.text, true);
        }
        return call;
    }
    if (contains(&p.m_create_pty_exp)) {
        close_with_second(stem() + filetransed, false);
        return call;
    }
    if (contains(&p.m_cron_system_entry_exp)) {
        // A fixed type that does not depend on the domain; it still goes into v_dollar_2_domain
        // like the built ones.
        close_with_second("anacron_exec_t", false);
        return call;
    }
    // The plain case, "name(domain)": the type, class and permission lists of the result stay
    // empty.
    domain_interface_echo += bracket_last_str;
    return call;
}
}  // namespace generator
