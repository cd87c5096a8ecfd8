// The main dialog of quorlin: two text panes, help labels, the status line and
// the buttons that run the generator and the policy module commands.
#pragma once

#include "tools/review/review.h"

#include <QByteArray>
#include <QDialog>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ReviewMarks;
namespace commands {
struct CaptureResult;
}
namespace reviewview {
struct View;
}

template <typename T>
class QFutureWatcher;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpacerItem;
class QTextEdit;

class quorlin : public QDialog
{
    Q_OBJECT

public:
    quorlin(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags fl = {});
    ~quorlin() override;

    // The review of a generated module, called off the GUI thread with the
    // module text of the run in options.module_text: review::make_review
    // unless a stand-in is given.
    using ReviewFunction = std::function<bool(const review::ReviewOptions& options, review::Review& review,
                                              std::string& error)>;
    void set_review(ReviewFunction review);

    // What the dialog reads of the machine. Tests put stand-ins in place.
    struct MachinePaths {
        std::string audit_log = "/var/log/audit/audit.log";
        // SELinux is enabled where this file can be read.
        QString selinux_enforce = QStringLiteral("/sys/fs/selinux/enforce");
        // Holds the config that names the installed policy.
        std::string selinux_dir = "/etc/selinux";
        // The binary policy that the rules and the review are checked
        // against; empty: the installed one (of selinux_dir).
        std::string policy;
    };
    void set_machine_paths(const MachinePaths& paths);
    // What every dialog made from now on starts with.
    static MachinePaths& default_machine_paths();

    // The review's marks on the two panes (for the tests).
    const ReviewMarks* upper_marks() const { return upper_marks_; }
    const ReviewMarks* lower_marks() const { return lower_marks_; }
    // True while a review runs whose result is still to be shown.
    bool reviewing() const { return review_watcher_ != nullptr; }

    QLabel* quorlin_title;
    QLabel* status_label_1;
    QTextEdit* textEdit2;
    QLabel* help;
    QTextEdit* textEdit1;
    QLabel* help_general;
    QPushButton* update_my_policy;
    QPushButton* yum_install_update;
    QPushButton* audit2allow;
    QPushButton* audit2why;
    QPushButton* Clear_Screen;
    QLabel* textLabel2;
    QPushButton* quitPushButton;
    QGroupBox* buttonGroup1;
    QRadioButton* radio_alltime;
    QPushButton* edit_my_policy;
    QPushButton* load_my_policy;
    QPushButton* module_list;
    QPushButton* remove_policy;

public slots:
    virtual void quorlin_remove_my_policy();
    virtual void quorlin_module_list();
    virtual void quorlin_load_from_my_policy();
    virtual void quorlin_write_to_my_policy();
    virtual void quorlin_show_yum_update();
    virtual void quorlin_yum_update();
    virtual void quorlin_audit_2_allow();
    virtual void quorlin_audit_2_why();
    virtual qint64 quorlin_set_time_real();
    virtual qint64 quorlin_set_time_all_real();
    virtual void quorlin_set_time();
    virtual void quorlin_set_time_all();
    virtual void quorlin_show_interface();

protected:
    QGridLayout* quorlinLayout;
    QHBoxLayout* layout5;
    QHBoxLayout* layout6;
    QHBoxLayout* layout7;
    QSpacerItem* spacer3;
    QSpacerItem* spacer7;
    QSpacerItem* spacer8;
    QSpacerItem* spacer4_2;
    QSpacerItem* spacer10;
    QHBoxLayout* layout10;
    QSpacerItem* spacer4;
    QHBoxLayout* layout11;
    QSpacerItem* spacer12;
    QSpacerItem* spacer13;
    QSpacerItem* spacer10_2;
    QSpacerItem* spacer9;

protected slots:
    virtual void languageChange();

private:
    // What the lower pane holds, which decides whether the pink button
    // saves it.
    enum class LowerPane {
        Typed,          // what the user typed or pasted after the pane was empty
        OrangeCopy,     // what the orange button loaded, maybe edited since
        CommandOutput,  // a command's output (or why none was made), maybe edited since
    };
    // What a review ended with: the view of it, or why there is none.
    struct ReviewResult {
        std::shared_ptr<const reviewview::View> view;
        QString error;
    };
    // One green run's review.
    struct RunReview {
        std::string module_text;  // what the run wrote
        QString unread;           // the run's unread-lines sentences
        QString status_at_start;  // the status line when the review began
        std::shared_ptr<const reviewview::View> view;
    };

    // The parts of the constructor, in this order.
    void create_widgets();
    void lay_out_widgets();
    void set_colours();
    void connect_signals();
    void watch_panes();
    void set_focus_order();

    // Captures the commands' output into `file` and shows it in `pane`;
    // `go_on` as for commands::capture. The result tells whether anything
    // ran: the capture file may not open (the pane is left alone) or be
    // refused (the pane says why).
    commands::CaptureResult capture_to_pane(const QString& file, const QStringList& commands, QTextEdit* pane,
                                    const std::function<bool(const std::vector<int>&)>& go_on = {});
    // Replaces the lower pane's text with `text` of the kind `kind`.
    void fill_lower_pane(const QString& text, LowerPane kind);
    void lower_pane_changed(int position, int removed);
    bool lower_pane_is_to_be_saved() const;
    void upper_pane_changed();

    // The status line at start: why the working directory is not safe for
    // root, else what is wrong with the interface catalogue, else nothing.
    void show_start_status();
    // True, with why in the status line, when the working directory is not
    // safe for root: then a button does nothing else.
    bool refused_here();

    // The command lines of the package button, or none without a package tool.
    QStringList package_command_lines() const;
    // " -p 'POLICY'" where SELinux is not enabled and an installed policy
    // is found, else "".
    QString policy_option() const;

    void start_review(const QByteArray& module_text, const QString& unread);
    void cancel_review();
    void review_finished(QFutureWatcher<ReviewResult>* watcher, const std::shared_ptr<const RunReview>& run);
    // The status line at the start of a run: its unread-lines sentences, or
    // cleared of an earlier run's sentence.
    void set_run_status(const QString& unread);

    ReviewFunction review_;
    MachinePaths machine_;
    ReviewMarks* upper_marks_ = nullptr;
    ReviewMarks* lower_marks_ = nullptr;

    LowerPane lower_pane_ = LowerPane::Typed;
    QByteArray orange_bytes_;      // what the orange button loaded
    bool filling_lower_pane_ = false;
    bool filling_upper_pane_ = false;
    int lower_pane_characters_ = 1;  // the document's character count after its last change

    QFuture<ReviewResult> review_future_;
    QFutureWatcher<ReviewResult>* review_watcher_ = nullptr;
    // The last review shown: the module text it reviewed and what it shows.
    std::shared_ptr<const RunReview> last_review_;
    // What the last run put into the status line.
    QString run_status_;
};
