// The main dialog of quorlin: two text panes, help labels, the status line and
// the buttons that run the generator and the policy module commands.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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
    // The parts of the constructor, in this order.
    void create_widgets();
    void lay_out_widgets();
    void set_colours();
    void connect_signals();

    // Captures the commands' output into `file` and shows it in `pane`.
    // False when nothing ran: the capture file cannot be opened (the pane
    // is left alone) or is refused (the pane says why).
    bool capture_to_pane(const QString& file, const QStringList& commands, QTextEdit* pane);

    // True while textEdit2 shows command output that was put there by a
    // capture; together with the document's modified flag it tells whether
    // the pane still holds untouched output rather than a module source.
    bool textEdit2_shows_capture = false;
};
