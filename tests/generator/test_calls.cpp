// Call builder: interface call texts and what the special forms add.
#include "generator/catalogue/calls.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace generator;
using testsupport::pairs;

// Builds the call for the domain named_t under each name and compares the echoed text, the second
// name and what a transition adds. Some second names start with the domain less its last two
// characters: named_t gives the stem named, hence named_domtransed_t, named_pty_t and
// namedtmp_runtime_t. The other file types, such as etc_runtime_t, carry no stem.
TEST(CallBuilder, EveryFormForOneDomain)
{
    struct Case {
        const char* name;
        // The full call text, compared character by character, so argument order and the lack of
        // blanks after commas count.
        const char* echo;
        const char* second;  // nullptr: nothing appended to v_dollar_2_domain
        bool transition;
    };
    // Names are recognised by a part of them, as the prefixes mymodule_ and x_ show. The plain
    // calls include near misses: auth_domtran lacks one letter and Auth_Domtrans differs in case,
    // so both stay plain. The last four names hold two forms each, and the expected one shows the
    // order of precedence: a domain transition before etc, pid before create_pty, tmp before
    // spool, create_pty before cron_system_entry.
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
    // One transition serves as the measure for the others, so this test shows that they agree;
    // whether the classes fit the permissions is checked in ATransitionDeclaresWhatItNeeds.
    const CallResult transition = build_call("auth_domtrans", "named_t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult call = build_call(c.name, "named_t");
        EXPECT_EQ(call.domain_interface_echo, c.echo);
        // nullptr stands for an empty list, not for a list with one empty text.
        EXPECT_EQ(call.v_dollar_2_domain, c.second ? List{c.second} : List{});
        // Every domain transition brings the same classes and permissions;
        // no other form brings any.
        EXPECT_EQ(pairs(call.pattern_not_matched_access_vector),
                  c.transition ? pairs(transition.pattern_not_matched_access_vector) : testsupport::Pairs{});
        EXPECT_EQ(call.v_matched_tmp_objclass, c.transition ? transition.v_matched_tmp_objclass : List{});
    }
}

// Tries domains of two characters or fewer, where cutting off the last two leaves no stem. Empty,
// a and _t therefore give _pty_t, while a_t leaves a and gives a_pty_t. For tmp the stem is glued
// to the front, so an empty domain gives plain tmp_runtime_t.
TEST(CallBuilder, DomainsTooShortForAStem)
{
    struct Case {
        const char* name;
        const char* domain;
        const char* echo;
        const char* second;
    };
    // The domain is taken as it comes: an empty one still gives a call, with an empty first
    // argument.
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
        // The name alone would not tell the create_pty rows apart, so the trace adds the domain.
        SCOPED_TRACE(std::string(c.name) + "/" + c.domain);
        const CallResult call = build_call(c.name, c.domain);
        EXPECT_EQ(call.domain_interface_echo, c.echo);
        EXPECT_EQ(call.v_dollar_2_domain, c.second ? List{c.second} : List{});
    }
}

TEST(CallBuilder, ATransitionDeclaresWhatItNeeds)
{
    // Every class of the paired permissions is declared, each once per call,
    // and no pair is repeated: the writer then gives each class one line.
    // (The module a transition gives: ModuleWriter.ModuleFromRulesAndCatalogue.)
    const CallResult call = build_call("corecmd_shell_domtrans", "ntpd_t");
    // The classes named by the permission pairs, to be compared in both directions with the
    // declared ones: a class without a permission fails as much as a permission without its class.
    std::set<std::string> with_permissions;
    for (const auto& [objclass, permission] : call.pattern_not_matched_access_vector)
        with_permissions.insert(objclass);
    EXPECT_EQ(with_permissions, std::set<std::string>(call.v_matched_tmp_objclass.begin(),
                                                      call.v_matched_tmp_objclass.end()));
    // The set comparison above hides repeats. Equal sizes rule them out: a list of file, file, dir
    // would make a set of two against a size of three.
    EXPECT_EQ(with_permissions.size(), call.v_matched_tmp_objclass.size());
    const testsupport::Pairs all = pairs(call.pattern_not_matched_access_vector);
    // A repeated pair would vanish in the set and leave it smaller than the list.
    const std::set<std::pair<std::string, std::string>> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());

}
