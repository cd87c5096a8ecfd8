// Call builder: interface call texts and what the special forms add.
#include "generator/catalogue/calls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace generator;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Built {
    std::string echo;
    generator::Run run;
};

Built build(const std::string& name, const std::string& domain)
{
    Built b;
    build_call(name, domain, b.echo, b.run);
    return b;
}

// What a domain-transition call adds, in insertion order.
const Pairs kPairedAccess = {
    {"association", "sendto"}, {"association", "recvfrom"},
    {"capability", "net_bind_service"},
    {"netif", "sendto"}, {"netif", "recvfrom"}, {"netif", "tcp_send"}, {"netif", "tcp_recv"},
    {"netif", "udp_send"}, {"netif", "udp_recv"},
    {"node", "tcp_send"}, {"node", "tcp_recv"}, {"node", "udp_send"}, {"node", "udp_recv"},
    {"packet", "sendto"}, {"packet", "recvfrom"}, {"packet", "send"}, {"packet", "recv"},
    {"process", "transition"}, {"process", "siginh"}, {"process", "rlimitinh"}, {"process", "noatsecure"},
    {"security", "setbool"}, {"security", "setenforce"},
    {"tcp_socket", "send_msg"}, {"tcp_socket", "recv_msg"}, {"tcp_socket", "node_bind"},
    {"tcp_socket", "name_bind"}, {"tcp_socket", "name_connect"},
    {"udp_socket", "send_msg"}, {"udp_socket", "recv_msg"}, {"udp_socket", "node_bind"},
    {"udp_socket", "name_bind"},
};
const List kPairedClasses = {"process", "association", "packet", "netif", "node",
                             "tcp_socket", "udp_socket", "capability", "security"};

}  // namespace

TEST(CallBuilder, EveryFormForOneDomain)
{
    struct Case {
        const char* name;
        const char* echo;
        const char* second;  // nullptr: nothing appended to v_dollar_2_domain
        bool transition;
    };
    const Case cases[] = {
        // Domain transitions.
        {"auth_domtrans", "auth_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        {"corecmd_bin_domtrans", "corecmd_bin_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        {"fs_cifs_domtrans", "fs_cifs_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        {"fs_nfs_domtrans", "fs_nfs_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        {"corecmd_sbin_domtrans", "corecmd_sbin_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        {"corecmd_shell_domtrans", "corecmd_shell_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        {"corecmd_spec_domtrans", "corecmd_spec_domtrans(named_t,named_domtransed_t)", "named_domtransed_t", true},
        // File transitions.
        {"files_boot_filetrans", "files_boot_filetrans(named_t,boot_runtime_t,file)", "boot_runtime_t", false},
        {"files_etc_filetrans", "files_etc_filetrans(named_t,etc_runtime_t,file)", "etc_runtime_t", false},
        {"files_home_filetrans", "files_home_filetrans(named_t,home_runtime_t,file)", "home_runtime_t", false},
        {"files_kernel_modules_filetrans", "files_kernel_modules_filetrans(named_t,kernel_modules_runtime_t,file)",
         "kernel_modules_runtime_t", false},
        {"files_lock_filetrans", "files_lock_filetrans(named_t,lock_runtime_t,file)", "lock_runtime_t", false},
        {"mymodule_pid_filetrans", "mymodule_pid_filetrans(named_t,pid_runtime_t,file)", "pid_runtime_t", false},
        {"files_usr_filetrans", "files_usr_filetrans(named_t,usr_runtime_t,file)", "usr_runtime_t", false},
        {"mymodule_tmp_filetrans", "mymodule_tmp_filetrans(named_t,namedtmp_runtime_t,file)", "namedtmp_runtime_t",
         false},
        {"files_var_filetrans", "files_var_filetrans(named_t,var_runtime_t,file)", "var_runtime_t", false},
        {"files_var_lib_filetrans", "files_var_lib_filetrans(named_t,var_lib_runtime_t,file)", "var_lib_runtime_t",
         false},
        {"fs_tmpfs_filetrans", "fs_tmpfs_filetrans(named_t,tmpfs_runtime_t,file)", "tmpfs_runtime_t", false},
        {"logging_log_filetrans", "logging_log_filetrans(named_t,log_runtime_t,file)", "log_runtime_t", false},
        {"files_spool_filetrans", "files_spool_filetrans(named_t,spool_runtime_t,file)", "spool_runtime_t", false},
        {"userdom_generic_user_home_dir_filetrans_generic_user_home_content",
         "userdom_generic_user_home_dir_filetrans_generic_user_home_content(named_t,file)", nullptr, false},
        {"userdom_sysadm_home_dir_filetrans", "userdom_sysadm_home_dir_filetrans(named_t,sysadm_home_dir_runtime_t,file)",
         "sysadm_home_dir_runtime_t", false},
        // Terminal and cron.
        {"create_pty", "create_pty(named_t,named_pty_t)", "named_pty_t", false},
        {"term_create_pty", "term_create_pty(named_t,named_pty_t)", "named_pty_t", false},
        {"cron_system_entry", "cron_system_entry(named_t,anacron_exec_t)", "anacron_exec_t", false},
        // Plain calls.
        {"mymodule_read_data", "mymodule_read_data(named_t)", nullptr, false},
        {"userdom_user_home_dir_filetrans", "userdom_user_home_dir_filetrans(named_t)", nullptr, false},
        {"auth_domtran", "auth_domtran(named_t)", nullptr, false},
        {"Auth_Domtrans", "Auth_Domtrans(named_t)", nullptr, false},
        // The earliest row decides.
        {"auth_domtrans_etc_filetrans", "auth_domtrans_etc_filetrans(named_t,named_domtransed_t)",
         "named_domtransed_t", true},
        {"x_pid_filetrans_create_pty", "x_pid_filetrans_create_pty(named_t,pid_runtime_t,file)", "pid_runtime_t",
         false},
        {"x_spool_filetrans_tmp_filetrans", "x_spool_filetrans_tmp_filetrans(named_t,namedtmp_runtime_t,file)",
         "namedtmp_runtime_t", false},
        {"create_pty_cron_system_entry", "create_pty_cron_system_entry(named_t,named_pty_t)", "named_pty_t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.name, "named_t");
        EXPECT_EQ(b.echo, c.echo);
        EXPECT_EQ(b.run.v_dollar_2_domain, c.second ? List{c.second} : List{});
        if (c.transition) {
            EXPECT_EQ(Pairs(b.run.pattern_not_matched_access_vector.begin(),
                            b.run.pattern_not_matched_access_vector.end()),
                      kPairedAccess);
            EXPECT_EQ(b.run.v_matched_tmp_objclass, kPairedClasses);
        } else {
            EXPECT_TRUE(b.run.pattern_not_matched_access_vector.empty());
            EXPECT_TRUE(b.run.v_matched_tmp_objclass.empty());
        }
        EXPECT_TRUE(b.run.v_domain_interface.empty());
    }
}

TEST(CallBuilder, DomainsTooShortForAStem)
{
    struct Case {
        const char* name;
        const char* domain;
        const char* echo;
        const char* second;
    };
    const Case cases[] = {
        {"auth_domtrans", "", "auth_domtrans(,_domtransed_t)", "_domtransed_t"},
        {"x_tmp_filetrans", "", "x_tmp_filetrans(,tmp_runtime_t,file)", "tmp_runtime_t"},
        {"create_pty", "", "create_pty(,_pty_t)", "_pty_t"},
        {"create_pty", "a", "create_pty(a,_pty_t)", "_pty_t"},
        {"create_pty", "_t", "create_pty(_t,_pty_t)", "_pty_t"},
        {"create_pty", "a_t", "create_pty(a_t,a_pty_t)", "a_pty_t"},
        {"x_etc_filetrans", "", "x_etc_filetrans(,etc_runtime_t,file)", "etc_runtime_t"},
        {"mymodule_read_data", "", "mymodule_read_data()", nullptr},
        // The stem is the domain without two characters, whatever they are.
        {"create_pty", "named_r", "create_pty(named_r,named_pty_t)", "named_pty_t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.domain);
        const Built b = build(c.name, c.domain);
        EXPECT_EQ(b.echo, c.echo);
        EXPECT_EQ(b.run.v_dollar_2_domain, c.second ? List{c.second} : List{});
    }
}

TEST(CallBuilder, TransitionAddsItsPairsOnEveryCall)
{
    generator::Run run;
    std::string echo;
    build_call("corecmd_shell_domtrans", "named_t", echo, run);
    build_call("corecmd_shell_domtrans", "ntpd_t", echo, run);
    EXPECT_EQ(echo, "corecmd_shell_domtrans(ntpd_t,ntpd_domtransed_t)");
    EXPECT_EQ(run.v_dollar_2_domain, (List{"named_domtransed_t", "ntpd_domtransed_t"}));
    EXPECT_EQ(run.pattern_not_matched_access_vector.size(), 2 * kPairedAccess.size());
    EXPECT_EQ(run.pattern_not_matched_access_vector.count("process"), 8u);
    List classes = kPairedClasses;
    classes.insert(classes.end(), kPairedClasses.begin(), kPairedClasses.end());
    EXPECT_EQ(run.v_matched_tmp_objclass, classes);
}

TEST(CallBuilder, AddsToWhatIsThere)
{
    generator::Run run;
    run.pattern_not_matched_access_vector.emplace("process", "fork");
    run.v_dollar_2_domain.push_back("x_t");
    std::string echo = "stale";
    build_call("auth_domtrans", "a_t", echo, run);
    EXPECT_EQ(echo, "auth_domtrans(a_t,a_domtransed_t)");
    EXPECT_EQ(run.v_dollar_2_domain, (List{"x_t", "a_domtransed_t"}));
    const auto [first, last] = run.pattern_not_matched_access_vector.equal_range("process");
    List process;
    for (auto it = first; it != last; ++it)
        process.push_back(it->second);
    EXPECT_EQ(process, (List{"fork", "transition", "siginh", "rlimitinh", "noatsecure"}));
}
