#include "app/quorlin.h"

#include "app/capture.h"
#include "app/pane_marks.h"
#include "app/review_view.h"
#include "generator/run.h"
#include "generator/workdir.h"
#include "policy/installed.h"
#include "tools/catalogue/stamp.h"

#include <QApplication>
#include <QButtonGroup>
#include <QColor>
#include <QCursor>
#include <QFile>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPromise>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThreadPool>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include <unistd.h>

namespace {

const QString kModuleSource = QStringLiteral("./my_policy_by_quorlin.te");
const QString kModulePackage = QStringLiteral("./my_policy_by_quorlin.pp");

// The wait cursor over the application for the lifetime of the object: the
// window does not repaint while a slot runs a command or the generator, so
// the cursor is what tells the user that it is busy.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Face and text colours through the palette, in every colour group, so that
// they show with any style. Labels also need their background filled.
void set_face(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    if (qobject_cast<QLabel*>(w)) {
        w->setAutoFillBackground(true);
        p.setColor(QPalette::Window, c);
    } else {
        p.setColor(QPalette::Button, c);
    }
    w->setPalette(p);
}

void set_text_colour(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    if (qobject_cast<QLabel*>(w))
        p.setColor(QPalette::WindowText, c);
    else if (qobject_cast<QTextEdit*>(w))
        p.setColor(QPalette::Text, c);
    else
        p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

QHBoxLayout* new_row(const char* name)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(name));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

QSpacerItem* new_spacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

template <typename W>
W* new_widget(QWidget* parent, const char* name)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

quorlin::quorlin(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl), review_(review::make_review), machine_(default_machine_paths())
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("quorlin"));
    setModal(modal);
    // The grid is the dialog's first child, the widgets follow.
    quorlinLayout = new QGridLayout(this);
    create_widgets();
    lay_out_widgets();
    set_colours();
    languageChange();
    resize(QSize(830, 798).expandedTo(minimumSizeHint()));
    connect_signals();
    watch_panes();
    set_focus_order();
    show_start_status();
}

// The widgets in the order of the dialog's children, with their own settings.
void quorlin::create_widgets()
{
    quorlin_title = new_widget<QLabel>(this, "quorlin_title");
    quorlin_title->setMinimumSize(QSize(0, 0));
    quorlin_title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    status_label_1 = new_widget<QLabel>(this, "status_label_1");
    // Status texts are plain, and cut to the width of the window.
    status_label_1->setTextFormat(Qt::PlainText);
    new ElidedLabel(status_label_1);  // owned by the label

    textEdit2 = new_widget<QTextEdit>(this, "textEdit2");
    // Both panes hold plain text only, so that what is shown is what the
    // pink button saves; pasted rich text arrives as its plain characters.
    textEdit2->setAcceptRichText(false);
    help = new_widget<QLabel>(this, "help");

    textEdit1 = new_widget<QTextEdit>(this, "textEdit1");
    textEdit1->setReadOnly(true);
    textEdit1->setAcceptRichText(false);
    // Read-only, but the keyboard moves through it and selects, as the mouse does.
    textEdit1->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    textEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    help_general = new_widget<QLabel>(this, "help_general");
    help_general->setAlignment(Qt::AlignVCenter);
    help_general->setWordWrap(true);

    update_my_policy = new_widget<QPushButton>(this, "update_my_policy");
    yum_install_update = new_widget<QPushButton>(this, "yum_install_update");
    audit2allow = new_widget<QPushButton>(this, "audit2allow");
    audit2why = new_widget<QPushButton>(this, "audit2why");
    Clear_Screen = new_widget<QPushButton>(this, "Clear_Screen");
    textLabel2 = new_widget<QLabel>(this, "textLabel2");
    quitPushButton = new_widget<QPushButton>(this, "quitPushButton");

    buttonGroup1 = new_widget<QGroupBox>(this, "buttonGroup1");
    radio_alltime = new_widget<QRadioButton>(buttonGroup1, "radio_alltime");
    radio_alltime->setGeometry(160, 10, 70, 20);
    radio_alltime->setChecked(true);
    // The group keeps the lone radio button checked when it is clicked again.
    auto* range_group = new QButtonGroup(buttonGroup1);
    range_group->setExclusive(true);
    range_group->addButton(radio_alltime);

    edit_my_policy = new_widget<QPushButton>(this, "edit_my_policy");
    load_my_policy = new_widget<QPushButton>(this, "load_my_policy");
    module_list = new_widget<QPushButton>(this, "module_list");
    remove_policy = new_widget<QPushButton>(this, "remove_policy");
}

// The grid of the dialog, filled in this order: the title, the status line,
// the rows of the panes and buttons and the time range box.
void quorlin::lay_out_widgets()
{
    quorlinLayout->setObjectName(QStringLiteral("quorlinLayout"));
    quorlinLayout->setContentsMargins(11, 11, 11, 11);
    quorlinLayout->setSpacing(6);
    quorlinLayout->addWidget(quorlin_title, 0, 0);
    quorlinLayout->addWidget(status_label_1, 2, 0, 1, 2);

    layout5 = new_row("layout5");
    layout5->addWidget(textEdit2);
    layout5->addWidget(help);
    quorlinLayout->addLayout(layout5, 5, 0, 1, 2);

    layout6 = new_row("layout6");
    layout6->addWidget(textEdit1);
    layout6->addWidget(help_general);
    quorlinLayout->addLayout(layout6, 3, 0, 1, 2);

    layout7 = new_row("layout7");
    layout7->addWidget(update_my_policy);
    spacer3 = new_spacer(120, 20);
    layout7->addItem(spacer3);
    layout7->addWidget(yum_install_update);
    spacer7 = new_spacer(16, 21);
    layout7->addItem(spacer7);
    layout7->addWidget(audit2allow);
    spacer8 = new_spacer(20, 20);
    layout7->addItem(spacer8);
    layout7->addWidget(audit2why);
    spacer4_2 = new_spacer(200, 20);
    layout7->addItem(spacer4_2);
    layout7->addWidget(Clear_Screen);
    spacer10 = new_spacer(40, 20);
    layout7->addItem(spacer10);
    quorlinLayout->addLayout(layout7, 1, 0, 1, 2);

    layout10 = new_row("layout10");
    layout10->addWidget(textLabel2);
    spacer4 = new_spacer(430, 20);
    layout10->addItem(spacer4);
    layout10->addWidget(quitPushButton);
    quorlinLayout->addLayout(layout10, 6, 0, 1, 2);

    quorlinLayout->addWidget(buttonGroup1, 0, 1);

    layout11 = new_row("layout11");
    layout11->addWidget(edit_my_policy);
    spacer12 = new_spacer(60, 21);
    layout11->addItem(spacer12);
    layout11->addWidget(load_my_policy);
    spacer13 = new_spacer(301, 21);
    layout11->addItem(spacer13);
    layout11->addWidget(module_list);
    spacer10_2 = new_spacer(46, 21);
    layout11->addItem(spacer10_2);
    layout11->addWidget(remove_policy);
    spacer9 = new_spacer(20, 20);
    layout11->addItem(spacer9);
    quorlinLayout->addLayout(layout11, 4, 0, 1, 2);
}

// The faces of the coloured buttons and labels and the red status line.
void quorlin::set_colours()
{
    set_text_colour(status_label_1, QColor(255, 0, 0));
    set_face(help, QColor(248, 206, 255));
    set_text_colour(textEdit1, QColor(0, 0, 0));
    set_face(help_general, QColor(170, 255, 127));
    set_face(update_my_policy, QColor(85, 255, 0));
    set_face(yum_install_update, QColor(85, 170, 255));
    set_face(Clear_Screen, QColor(255, 255, 127));
    set_face(quitPushButton, QColor(85, 0, 127));
    set_text_colour(quitPushButton, QColor(255, 0, 127));
    set_face(edit_my_policy, QColor(255, 170, 127));
    set_face(load_my_policy, QColor(255, 170, 255));
}

void quorlin::connect_signals()
{
    connect(yum_install_update, &QPushButton::clicked, this, &quorlin::quorlin_yum_update);
    connect(radio_alltime, &QRadioButton::clicked, this, &quorlin::quorlin_set_time_all);
    connect(update_my_policy, &QPushButton::clicked, this, &quorlin::quorlin_show_interface);
    connect(quitPushButton, &QPushButton::clicked, this, &quorlin::close);
    connect(yum_install_update, &QPushButton::pressed, this, &quorlin::quorlin_show_yum_update);
    connect(Clear_Screen, &QPushButton::pressed, textEdit1, &QTextEdit::clear);
    connect(Clear_Screen, &QPushButton::pressed, status_label_1, &QLabel::clear);
    connect(load_my_policy, &QPushButton::clicked, this, &quorlin::quorlin_write_to_my_policy);
    connect(edit_my_policy, &QPushButton::clicked, this, &quorlin::quorlin_load_from_my_policy);
    connect(audit2why, &QPushButton::clicked, this, &quorlin::quorlin_audit_2_why);
    connect(audit2allow, &QPushButton::clicked, this, &quorlin::quorlin_audit_2_allow);
    connect(module_list, &QPushButton::clicked, this, &quorlin::quorlin_module_list);
    connect(remove_policy, &QPushButton::clicked, this, &quorlin::quorlin_remove_my_policy);
}

// What the review needs to know of the panes: which content they show.
void quorlin::watch_panes()
{
    upper_marks_ = new ReviewMarks(textEdit1);
    lower_marks_ = new ReviewMarks(textEdit2);
    connect(textEdit1, &QTextEdit::textChanged, this, &quorlin::upper_pane_changed);
    connect(textEdit2->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int) { lower_pane_changed(position, removed); });
}

// The green button has the focus when the window opens, and Tab goes
// through the window row by row.
void quorlin::set_focus_order()
{
    const QList<QWidget*> order = {update_my_policy, yum_install_update, audit2allow, audit2why,
                                   Clear_Screen,     textEdit1,          edit_my_policy, load_my_policy,
                                   module_list,      remove_policy,      textEdit2,      quitPushButton,
                                   radio_alltime};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    update_my_policy->setFocus();
}

quorlin::~quorlin()
{
    // A review still running finds its result unwanted and ends early.
    review_future_.cancel();
}

void quorlin::set_review(ReviewFunction review)
{
    review_ = std::move(review);
}

void quorlin::set_machine_paths(const MachinePaths& paths)
{
    machine_ = paths;
}

quorlin::MachinePaths& quorlin::default_machine_paths()
{
    static MachinePaths paths;
    return paths;
}

void quorlin::languageChange()
{
    setWindowTitle(tr("quorlin"));
    quorlin_title->setText(tr("<b>quorlin2.12</b> for SELinux policy analizing"));
    status_label_1->setText(QString());
    help->setText(tr("Green button always\n"
                     "updates policy,even\n"
                     " if you previously\n"
                     "commented any\n"
                     "lines out !\n"
                     "\n"
                     "Orange button just\n"
                     "edits existing policy.\n"
                     "\n"
                     "Your log will live on\n"
                     "in this directory as\n"
                     "a file even if your\n"
                     "audit.log are lost."));
    help_general->setText(tr("1 General way\n"
                             " Green-Pink\n"
                             "\n"
                             "2 Expert's way\n"
                             " Green-Orange-Pink\n"
                             "\n"
                             "Please note that\n"
                             "everytime you click\n"
                             "Green button,\n"
                             "quorlin tries to \n"
                             "generate\n"
                             "what is needed\n"
                             "to be allowed !"));
    update_my_policy->setText(tr("update my_policy"));
    yum_install_update->setText(tr("yum install/update"));
    audit2allow->setText(tr("audit2allow"));
    audit2why->setText(tr("audit2why"));
    Clear_Screen->setText(tr("Clear Screen"));
    textLabel2->setText(tr("quorlin - SELinux policy helper for administrators"));
    quitPushButton->setText(tr("&Quit quorlin"));
    // After the text, which sets the mnemonic shortcut of its own.
    quitPushButton->setShortcut(QKeySequence(tr("Alt+Q")));
    buttonGroup1->setTitle(tr("log range"));
    radio_alltime->setText(tr("All time"));
    edit_my_policy->setText(tr("edit my_policy"));
    load_my_policy->setText(tr("install my_policy"));
    module_list->setText(tr("module_list"));
    remove_policy->setText(tr("remove my_policy"));
}

commands::CaptureResult quorlin::capture_to_pane(const QString& file, const QStringList& command_lines,
                                                 QTextEdit* pane,
                                                 const std::function<bool(const std::vector<int>&)>& go_on)
{
    commands::CaptureResult result = commands::capture(file, command_lines, go_on);
    if (result.status == commands::CaptureStatus::Unwritable)
        return result;
    QString shown;
    if (result.status == commands::CaptureStatus::Refused) {
        shown = result.message;
    } else {
        const std::optional<QByteArray> output = commands::read_bytes(file);
        if (!output && result.message.isEmpty())
            return result;  // the pane keeps what it showed
        if (output)
            shown = commands::text_of(*output);
        // After what the file holds, so that the cut is not taken for the
        // end of the output.
        if (!result.message.isEmpty())
            shown += (shown.isEmpty() ? QString() : QStringLiteral("\n")) + result.message;
    }
    if (pane == textEdit2)
        fill_lower_pane(shown, LowerPane::CommandOutput);
    else
        pane->setPlainText(shown);
    return result;
}

void quorlin::fill_lower_pane(const QString& text, LowerPane kind)
{
    filling_lower_pane_ = true;
    // Command output keeps no undo history: an undo must not bring it back
    // as text the user typed.
    textEdit2->setUndoRedoEnabled(kind != LowerPane::CommandOutput);
    textEdit2->setPlainText(text);
    textEdit2->document()->setModified(false);
    filling_lower_pane_ = false;
    lower_pane_ = kind;
    lower_marks_->clear();
}

// A change of the lower pane's text. Text that replaces the whole content,
// or comes after the pane became empty, is the user's own; any other edit
// keeps the kind of what the pane holds (edited output stays output).
void quorlin::lower_pane_changed(int position, int removed)
{
    const int before = lower_pane_characters_;
    lower_pane_characters_ = textEdit2->document()->characterCount();
    if (filling_lower_pane_)
        return;
    // A document's character count includes its final paragraph separator.
    const bool all_replaced = before <= 1 || (position == 0 && removed >= before - 1);
    if (all_replaced || textEdit2->document()->isEmpty()) {
        if (lower_pane_ == LowerPane::CommandOutput)
            textEdit2->setUndoRedoEnabled(true);
        lower_pane_ = LowerPane::Typed;
    }
    // The review's marks belong to the copy as it was loaded.
    lower_marks_->clear();
}

bool quorlin::lower_pane_is_to_be_saved() const
{
    switch (lower_pane_) {
    case LowerPane::Typed: return !textEdit2->document()->isEmpty();
    // Unedited, the copy is what the file held when it was loaded: the file
    // holds it still, or it has changed since (a later green click) and
    // then the newer file is built.
    case LowerPane::OrangeCopy: return textEdit2->document()->isModified();
    case LowerPane::CommandOutput: return false;
    }
    return false;
}

// The upper pane shows something else than the run's module: its review
// is no longer wanted there.
void quorlin::upper_pane_changed()
{
    if (filling_upper_pane_)
        return;
    cancel_review();
    upper_marks_->clear();
}

namespace {

// "The working directory DIR is not safe for root (REASON): nothing runs
// here.", or nothing where it is safe (or the dialog does not run as root).
std::optional<QString> unsafe_here()
{
    const std::string here = std::filesystem::current_path().string();
    const std::optional<std::string> reason = generator::unsafe_working_directory(here, ::geteuid());
    if (!reason)
        return std::nullopt;
    return quorlin::tr("The working directory %1 is not safe for root (%2): nothing runs here.")
        .arg(QFile::decodeName(QByteArray::fromStdString(here)), QFile::decodeName(QByteArray::fromStdString(*reason)));
}

}  // namespace

void quorlin::show_start_status()
{
    if (const std::optional<QString> unsafe = unsafe_here()) {
        status_label_1->setText(*unsafe);
        return;
    }
    const std::string catalogue = catalogue::start_sentence(generator::Paths{}.catalogue);
    if (!catalogue.empty())
        status_label_1->setText(QString::fromStdString(catalogue));
}

bool quorlin::refused_here()
{
    const std::optional<QString> unsafe = unsafe_here();
    if (unsafe)
        status_label_1->setText(*unsafe);
    return unsafe.has_value();
}

void quorlin::quorlin_remove_my_policy()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    const commands::CaptureResult result = capture_to_pane(
        QStringLiteral("./remove_echo"), {QStringLiteral("semodule -r my_policy_by_quorlin")}, textEdit2);
    if (result.status != commands::CaptureStatus::Ran)
        return;
    if (result.exit_statuses.empty() || result.exit_statuses[0] != 0)
        status_label_1->setText(tr("semodule did not remove the module: see the messages below."));
    else
        status_label_1->setText(tr("Please click module_list button and check policy has been removed !"));
}

void quorlin::quorlin_module_list()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    capture_to_pane(QStringLiteral("./module_list"), {QStringLiteral("semodule -l")}, textEdit2);
}

void quorlin::quorlin_load_from_my_policy()
{
    if (refused_here())
        return;
    const std::optional<QByteArray> bytes = commands::read_bytes(kModuleSource);
    if (!bytes)
        return;
    fill_lower_pane(commands::text_of(*bytes), LowerPane::OrangeCopy);
    orange_bytes_ = *bytes;
    // The copy of a reviewed module shows the review too.
    if (last_review_ && last_review_->view && last_review_->module_text == orange_bytes_.toStdString())
        lower_marks_->show(last_review_->view);
}

void quorlin::quorlin_write_to_my_policy()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    // 1. Nothing at all without a readable module source.
    if (!commands::can_read(kModuleSource))
        return;

    // 2. Save the pane into the module source, when it holds module text.
    // A source that cannot be opened for writing at all is built as it is
    // on disk; a save that fails midway leaves it as it was, and then
    // nothing is built and the pane keeps the user's text.
    if (lower_pane_is_to_be_saved()) {
        const QString text = commands::pane_text(textEdit2);
        const commands::SaveResult saved = commands::save_text(kModuleSource, text);
        if (saved.status == commands::SaveStatus::Failed) {
            status_label_1->setText(
                tr("Could not save %1 (%2); nothing was built.").arg(kModuleSource, saved.reason));
            return;
        }
        if (saved.status == commands::SaveStatus::Saved) {
            textEdit2->document()->setModified(false);
            if (lower_pane_ == LowerPane::OrangeCopy)
                orange_bytes_ = text.toUtf8();  // the copy is what the file now holds
        }
    }

    // 3. No earlier package may be installed in place of this build's.
    const commands::RemoveResult removed = commands::remove_regular_file(kModulePackage);
    if (removed.status == commands::RemoveStatus::NotRegular || removed.status == commands::RemoveStatus::Failed) {
        const QString why =
            removed.status == commands::RemoveStatus::NotRegular
                ? tr("%1 is not a regular file; nothing was built or installed.").arg(kModulePackage)
                : tr("Could not remove %1 (%2); nothing was built or installed.").arg(kModulePackage, removed.reason);
        fill_lower_pane(why, LowerPane::CommandOutput);
        status_label_1->setText(why);
        return;
    }

    // 4. Build this module only, and install it only when it built; their
    // output replaces the pane.
    const commands::CaptureResult result = capture_to_pane(
        QStringLiteral("./load_my_policy"),
        {QStringLiteral("make -f /usr/share/selinux/devel/Makefile my_policy_by_quorlin.pp"),
         QStringLiteral("semodule -i my_policy_by_quorlin.pp")},
        textEdit2,
        [](const std::vector<int>& built) { return built[0] == 0 && commands::is_regular_file(kModulePackage); });
    if (result.status != commands::CaptureStatus::Ran)
        return;

    // 5. Say what became of it.
    if (result.exit_statuses.size() < 2)
        status_label_1->setText(tr("The module did not build, so nothing was installed: see the messages below."));
    else if (result.exit_statuses[1] != 0)
        status_label_1->setText(tr("semodule did not install the module: see the messages below."));
    else
        status_label_1->setText(tr("Please click module_list button and check policy has been installed !"));
}

void quorlin::quorlin_show_yum_update()
{
    if (refused_here())
        return;
    status_label_1->setText(
        tr("yum install/updating SELinx related rpms and audit rpm. Please wait for a while..."));
}

QStringList quorlin::package_command_lines() const
{
    // The patterns are quoted: yum and dnf match them against package names
    // themselves, and a file in the working directory cannot become an
    // argument.
    const auto found = [](const char* program) {
        return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
    };
    for (const char* tool : {"yum", "dnf"})
        if (found(tool)) {
            const QString name = QString::fromLatin1(tool);
            return {name + QStringLiteral(" -y install audit 'selinux-policy*' libsepol policycoreutils checkpolicy"),
                    name + QStringLiteral(" -y update audit 'selinux-policy*' libsepol policycoreutils checkpolicy")};
        }
    if (found("apt-get"))
        return {QStringLiteral("DEBIAN_FRONTEND=noninteractive apt-get -y install auditd selinux-policy-default "
                               "selinux-policy-dev policycoreutils checkpolicy semodule-utils"),
                QStringLiteral("DEBIAN_FRONTEND=noninteractive apt-get -y install --only-upgrade auditd "
                               "selinux-policy-default selinux-policy-dev policycoreutils checkpolicy "
                               "semodule-utils")};
    return {};
}

void quorlin::quorlin_yum_update()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    const QStringList lines = package_command_lines();
    if (lines.isEmpty()) {
        textEdit1->setPlainText(tr("No package tool was found: none of yum, dnf and apt-get is in PATH; "
                                   "nothing was run."));
        return;
    }
    capture_to_pane(QStringLiteral("./yum_update"), lines, textEdit1);
}

QString quorlin::policy_option() const
{
    if (commands::can_read(machine_.selinux_enforce))
        return QString();
    std::string why;
    const std::string policy = policy::find_installed_policy(machine_.selinux_dir, why);
    if (policy.empty())
        return QString();
    return QStringLiteral(" -p ") + commands::shell_quoted(QFile::decodeName(QByteArray::fromStdString(policy)));
}

// Where SELinux is not enabled, both tools need the policy named.
void quorlin::quorlin_audit_2_allow()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    capture_to_pane(QStringLiteral("./local.te"), {QStringLiteral("audit2allow -m local -a") + policy_option()},
                    textEdit1);
}

void quorlin::quorlin_audit_2_why()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    capture_to_pane(QStringLiteral("./local_te_why"),
                    {QStringLiteral("audit2why") + policy_option() + QStringLiteral(" < /var/log/audit/audit.log")},
                    textEdit1);
}

qint64 quorlin::quorlin_set_time_real()
{
    return generator::process_time_range().set_time_real();
}

qint64 quorlin::quorlin_set_time_all_real()
{
    return generator::process_time_range().set_time_all_real();
}

void quorlin::quorlin_set_time()
{
    generator::process_time_range().set_time();
}

void quorlin::quorlin_set_time_all()
{
    generator::process_time_range().set_time_all();
}

void quorlin::quorlin_show_interface()
{
    if (refused_here())
        return;
    const BusyCursor busy;
    // A newer run makes an older review pointless.
    cancel_review();
    last_review_.reset();
    upper_marks_->clear();

    generator::RunOptions options;
    options.paths.audit_log = machine_.audit_log;
    options.policy.selinux_dir = machine_.selinux_dir;
    if (!machine_.policy.empty())
        options.policy = {generator::PolicyChoice::Mode::File, machine_.policy};
    const generator::RunResult result = generator::run_generator(options, generator::process_time_range());
    QStringList unread_sentences;
    for (const std::string& sentence : result.unread)
        unread_sentences << QString::fromStdString(sentence);
    const QString unread = unread_sentences.join(QLatin1Char(' '));
    set_run_status(unread);

    // The module file was left as it was: showing it would pass an old
    // module off as the result of this run, so the reason is shown instead.
    if (result.outcome == generator::RunOutcome::WorkingLogFailed ||
        result.outcome == generator::RunOutcome::ModuleUnwritable) {
        textEdit1->setPlainText(QString::fromUtf8(result.error));
        return;
    }
    // Read once: the pane shows and the review reads the same text.
    const std::optional<QByteArray> written = commands::read_bytes(kModuleSource);
    if (!written)
        return;
    filling_upper_pane_ = true;
    textEdit1->setPlainText(commands::text_of(*written));
    filling_upper_pane_ = false;
    if (result.outcome == generator::RunOutcome::Module)
        start_review(*written, unread);
}

void quorlin::set_run_status(const QString& unread)
{
    if (!unread.isEmpty())
        status_label_1->setText(unread);
    else if (!run_status_.isEmpty() && status_label_1->text() == run_status_)
        status_label_1->clear();
    run_status_ = unread;
}

void quorlin::start_review(const QByteArray& module_text, const QString& unread)
{
    auto run = std::make_shared<RunReview>();
    run->module_text = module_text.toStdString();
    run->unread = unread;
    run->status_at_start = status_label_1->text();

    // Absolute names: the review reads them on another thread, whatever
    // the working directory is by then.
    review::ReviewOptions options;
    const auto absolute = [](const std::string& name) {
        return std::filesystem::absolute(name).lexically_normal().string();
    };
    options.paths.module_file = absolute(options.paths.module_file);
    options.paths.working_log = absolute(options.paths.working_log);
    options.paths.catalogue = absolute(options.paths.catalogue);
    options.paths.audit_log = machine_.audit_log;
    options.selinux_dir = machine_.selinux_dir;
    options.policy = machine_.policy;
    options.log_from_time_int = generator::process_time_range().log_from_time_int;
    options.module_text = run->module_text;

    auto promise = std::make_shared<QPromise<ReviewResult>>();
    review_future_ = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, options = std::move(options), review = review_] {
        ReviewResult result;
        // Checked between the stages: a review cannot be stopped midway.
        if (!promise->isCanceled()) {
            try {
                review::Review made;
                std::string error;
                const bool made_it = review(options, made, error);
                // Such as an unsafe TMPDIR passed over: for the log of whoever started the dialog.
                if (!made.temp_note.empty())
                    std::fprintf(stderr, "quorlin: %s\n", made.temp_note.c_str());
                if (!made_it)
                    result.error = QString::fromStdString(error);
                else if (!promise->isCanceled())
                    result.view = std::make_shared<const reviewview::View>(
                        reviewview::view_with_tooltips(made));
            } catch (const std::exception& e) {
                result.error = QString::fromLocal8Bit(e.what());
            }
        }
        promise->addResult(std::move(result));
        promise->finish();
    });
    auto* watcher = new QFutureWatcher<ReviewResult>(this);
    review_watcher_ = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, run] { review_finished(watcher, run); });
    watcher->setFuture(review_future_);
}

void quorlin::cancel_review()
{
    if (!review_watcher_)
        return;
    review_future_.cancel();
    review_watcher_->disconnect(this);
    review_watcher_->deleteLater();
    review_watcher_ = nullptr;
}

void quorlin::review_finished(QFutureWatcher<ReviewResult>* watcher, const std::shared_ptr<const RunReview>& run)
{
    watcher->deleteLater();
    if (watcher != review_watcher_)
        return;  // an older review's
    review_watcher_ = nullptr;
    const QFuture<ReviewResult> future = watcher->future();
    if (future.isCanceled() || future.resultCount() == 0)
        return;
    const ReviewResult result = future.result();

    QString status;
    if (!result.view) {
        status = tr("Review failed: %1").arg(result.error.simplified());
    } else {
        upper_marks_->show(result.view);
        auto shown = std::make_shared<RunReview>(*run);
        shown->view = result.view;
        last_review_ = shown;
        if (lower_pane_ == LowerPane::OrangeCopy && !textEdit2->document()->isModified() &&
            orange_bytes_.toStdString() == run->module_text)
            lower_marks_->show(result.view);
        status = reviewview::sentence(result.view->counts);
    }
    if (!run->unread.isEmpty())
        status = run->unread + QLatin1Char(' ') + status;
    // A message that another button set meanwhile stays.
    if (status_label_1->text() == run->status_at_start) {
        status_label_1->setText(status);
        run_status_ = status;
    }
}
