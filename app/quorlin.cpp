#include "app/quorlin.h"

#include "app/capture.h"
#include "generator/run.h"

#include <QApplication>
#include <QButtonGroup>
#include <QColor>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

const QString kModuleSource = QStringLiteral("./my_policy_by_quorlin.te");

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
    : QDialog(parent, fl)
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
}

// The widgets in the order of the dialog's children, with their own settings.
void quorlin::create_widgets()
{
    quorlin_title = new_widget<QLabel>(this, "quorlin_title");
    quorlin_title->setMinimumSize(QSize(0, 0));
    quorlin_title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    status_label_1 = new_widget<QLabel>(this, "status_label_1");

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

quorlin::~quorlin() = default;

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

bool quorlin::capture_to_pane(const QString& file, const QStringList& command_lines, QTextEdit* pane)
{
    const commands::CaptureResult result = commands::capture(file, command_lines);
    bool shown = false;
    switch (result.status) {
    case commands::CaptureStatus::Unwritable:
        return false;
    case commands::CaptureStatus::Refused:
        pane->setPlainText(result.message);
        shown = true;
        break;
    case commands::CaptureStatus::Ran:
        shown = commands::show_file(file, pane);
        if (!result.message.isEmpty()) {
            // After what the file holds, so that the cut is not taken for
            // the end of the output.
            if (!shown)
                pane->clear();
            QTextCursor end(pane->document());
            end.movePosition(QTextCursor::End);
            if (!pane->document()->isEmpty())
                end.insertBlock();
            end.insertText(result.message);
            shown = true;
        }
        break;
    }
    if (shown && pane == textEdit2) {
        // The pane now holds command output (or why none was made), not a
        // module source; an edit by the user sets the modified flag again.
        textEdit2_shows_capture = true;
        textEdit2->document()->setModified(false);
    }
    return result.status == commands::CaptureStatus::Ran;
}

void quorlin::quorlin_remove_my_policy()
{
    const BusyCursor busy;
    if (capture_to_pane(QStringLiteral("./remove_echo"), {QStringLiteral("semodule -r my_policy_by_quorlin")},
                        textEdit2))
        status_label_1->setText(tr("Please click module_list button and check policy has been removed !"));
}

void quorlin::quorlin_module_list()
{
    const BusyCursor busy;
    capture_to_pane(QStringLiteral("./module_list"), {QStringLiteral("semodule -l")}, textEdit2);
}

void quorlin::quorlin_load_from_my_policy()
{
    if (commands::show_file(kModuleSource, textEdit2))
        textEdit2_shows_capture = false;
}

void quorlin::quorlin_write_to_my_policy()
{
    const BusyCursor busy;
    // 1. Nothing at all without a readable module source.
    if (!commands::can_read(kModuleSource))
        return;

    // 2. Save the pane into the module source. An empty pane, or command
    // output that the user left untouched, leaves the source as it is. A
    // source that cannot be opened for writing at all is built as it is on
    // disk; a save that fails midway leaves it as it was, and then nothing
    // is built and the pane keeps the user's text.
    const QString text = commands::pane_text(textEdit2);
    const bool untouched_output = textEdit2_shows_capture && !textEdit2->document()->isModified();
    if (!text.isEmpty() && !untouched_output) {
        const commands::SaveResult saved = commands::save_text(kModuleSource, text);
        if (saved.status == commands::SaveStatus::Failed) {
            status_label_1->setText(
                tr("Could not save %1 (%2); nothing was built.").arg(kModuleSource, saved.reason));
            return;
        }
        if (saved.status == commands::SaveStatus::Saved) {
            textEdit2_shows_capture = false;
            textEdit2->document()->setModified(false);
        }
    }

    // 3. Build and install; their output replaces the pane.
    if (!capture_to_pane(QStringLiteral("./load_my_policy"),
                         {QStringLiteral("make -f /usr/share/selinux/devel/Makefile"),
                          QStringLiteral("semodule -i my_policy_by_quorlin.pp")},
                         textEdit2))
        return;

    // 4. Ask the user to check the installation.
    status_label_1->setText(tr("Please click module_list button and check policy has been installed !"));
}

void quorlin::quorlin_show_yum_update()
{
    status_label_1->setText(
        tr("yum install/updating SELinx related rpms and audit rpm. Please wait for a while..."));
}

void quorlin::quorlin_yum_update()
{
    const BusyCursor busy;
    // The pattern is quoted: yum matches it against package names itself,
    // and a file in the working directory cannot become an argument.
    capture_to_pane(QStringLiteral("./yum_update"),
                    {QStringLiteral("yum -y install audit 'selinux-policy*' libsepol policycoreutils checkpolicy"),
                     QStringLiteral("yum -y update audit 'selinux-policy*' libsepol policycoreutils checkpolicy")},
                    textEdit1);
}

void quorlin::quorlin_audit_2_allow()
{
    const BusyCursor busy;
    capture_to_pane(QStringLiteral("./local.te"), {QStringLiteral("audit2allow -m local -a")}, textEdit1);
}

void quorlin::quorlin_audit_2_why()
{
    const BusyCursor busy;
    capture_to_pane(QStringLiteral("./local_te_why"), {QStringLiteral("audit2why < /var/log/audit/audit.log")},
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
    const BusyCursor busy;
    const generator::RunResult result =
        generator::run_generator(generator::RunOptions{}, generator::process_time_range());
    // The module file was left as it was: showing it would pass an old
    // module off as the result of this run, so the reason is shown instead.
    if (result.outcome == generator::RunOutcome::WorkingLogFailed ||
        result.outcome == generator::RunOutcome::ModuleUnwritable) {
        textEdit1->setPlainText(QString::fromUtf8(result.error));
        return;
    }
    commands::show_file(kModuleSource, textEdit1);
}
