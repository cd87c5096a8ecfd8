// The dialog's widget tree, texts, colours, size, wiring and basic behaviour.
#include "app/pane_marks.h"
#include "app/quorlin.h"
#include "tests/app/support.h"

#include "generator/run.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Gives the tests access to the protected layout members.
class ExposedDialog : public quorlin
{
public:
    using quorlin::layout10;
    using quorlin::layout11;
    using quorlin::layout5;
    using quorlin::layout6;
    using quorlin::layout7;
    using quorlin::quorlinLayout;
    using quorlin::spacer10;
    using quorlin::spacer10_2;
    using quorlin::spacer12;
    using quorlin::spacer13;
    using quorlin::spacer3;
    using quorlin::spacer4;
    using quorlin::spacer4_2;
    using quorlin::spacer7;
    using quorlin::spacer8;
    using quorlin::spacer9;
};

// Records which slot a signal reached, instead of running it.
class RecordingDialog : public quorlin
{
public:
    // Slot names in call order. Nothing clears the list, so connections() compares it once after
    // the press and again, as one growing list, after the release.
    QStringList called;

    // The overrides take effect through virtual dispatch, so signals that the base constructor
    // connected still end up here. A slot that stopped being virtual would fail to compile because
    // of override, rather than silently run the real action.
    void quorlin_remove_my_policy() override { called << "quorlin_remove_my_policy"; }
    void quorlin_module_list() override { called << "quorlin_module_list"; }
    void quorlin_load_from_my_policy() override { called << "quorlin_load_from_my_policy"; }
    void quorlin_write_to_my_policy() override { called << "quorlin_write_to_my_policy"; }
    void quorlin_show_yum_update() override { called << "quorlin_show_yum_update"; }
    void quorlin_yum_update() override { called << "quorlin_yum_update"; }
    void quorlin_audit_2_allow() override { called << "quorlin_audit_2_allow"; }
    void quorlin_audit_2_why() override { called << "quorlin_audit_2_why"; }
    // The two slots with a return type have to return something; 0 is a filler that connections()
    // does not read.
    qint64 quorlin_set_time_real() override { called << "quorlin_set_time_real"; return 0; }
    qint64 quorlin_set_time_all_real() override { called << "quorlin_set_time_all_real"; return 0; }
    void quorlin_set_time() override { called << "quorlin_set_time"; }
    void quorlin_set_time_all() override { called << "quorlin_set_time_all"; }
    void quorlin_show_interface() override { called << "quorlin_show_interface"; }
};

// Records every translation lookup and translates nothing.
class RecordingTranslator : public QTranslator
{
public:
    // Mutable because QTranslator declares translate() const, yet each lookup has to be noted
    // down.
    mutable QList<QPair<QByteArray, QString>> lookups;

    // A QTranslator with no loaded catalogue reports itself as empty, and installTranslator()
    // returns false for an empty one. Answering false here lets the QVERIFY on the installation
    // pass.
    bool isEmpty() const override { return false; }
    // Runs for lookups from Qt itself as well as from the dialog, so the context is stored for
    // filtering later. The disambiguation and the plural count are ignored.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        lookups.append({QByteArray(context), QString::fromUtf8(source)});
        // A null string tells Qt that this translator has no entry, so it falls back to the source
        // text.
        return QString();
    }
};

// Returns the visible text of whichever kind of widget is passed. The QAbstractButton cast covers
// both push buttons and radio buttons.
QString text_of(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    // A marker instead of an empty string: status_label_1 is expected to be empty, and an
    // unsupported widget type must not pass for that.
    return QStringLiteral("<no text>");
}

// The box's items, left to right: widget object names, spacers as "WxH".
QStringList row_items(QLayout* row)
{
    // Turns a row into strings so that one comparison checks order, names and spacer sizes
    // together. A spacer built 120 wide and 20 high becomes "120x20"; a nested layout would show
    // up as the "other" marker and fail the comparison.
    QStringList items;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        // widget() is null for a spacer and spacerItem() is null for a widget, so the order of
        // these two checks does not matter.
        if (QWidget* w = item->widget())
            items << w->objectName();
        else if (QSpacerItem* s = item->spacerItem())
            items << QStringLiteral("%1x%2").arg(s->sizeHint().width()).arg(s->sizeHint().height());
        else
            items << QStringLiteral("<other>");
    }
    return items;
}

// A pixel of the widget's face: a label's top left corner, where no text is;
// for a button, inside its frame left of the text.
QColor painted_colour(QWidget* w)
{
    // grab() renders the widget into a pixmap, so windows lying over the dialog cannot change the
    // sampled pixel. For a button image 30 pixels high the sample is at (3, 15).
    const QImage image = w->grab().toImage();
    if (qobject_cast<QLabel*>(w))
        return image.pixelColor(1, 1);
    return image.pixelColor(3, image.height() / 2);
}

// Hue is an angle, so the distance is taken the short way round the circle.
int hue_distance(const QColor& a, const QColor& b)
{
    // Hues 350 and 10 differ by 340 along the scale, and the smaller of 340 and 20 is returned. A
    // grey has the hue -1, which means nothing here, so the caller also checks the saturation.
    const int d = qAbs(a.hsvHue() - b.hsvHue()) % 360;
    return qMin(d, 360 - d);
}

// Compared character by character, both as label text and as translation source, so the line
// breaks and the spaces before punctuation are part of the expected value.
const char* const kHelp =
    "Green button always\nupdates policy,even\n if you previously\ncommented any\nlines out !\n\n"
    "Orange button just\nedits existing policy.\n\nYour log will live on\nin this directory as\n"
    "a file even if your\naudit.log are lost.";
// The leading spaces and the space before one of the line breaks count too; an editor that trims
// blanks inside strings would break two tests.
const char* const kHelpGeneral =
    "1 General way\n Green-Pink\n\n2 Expert's way\n Green-Orange-Pink\n\nPlease note that\n"
    "everytime you click\nGreen button,\nquorlin tries to \ngenerate\nwhat is needed\nto be allowed !";
const char* const kNotice = "quorlin - SELinux policy helper for administrators";

}  // namespace

// Qt Test runs the private slots as tests, apart from init(), cleanup() and those ending in _data.
// A _data slot fills a table, and the slot of the same name runs once for each row. Most tests
// build their own dialog on the stack, so no widget state passes from one to the next.
class DialogTests : public QObject
{
    Q_OBJECT

private:
    // Declared before in_work_, which is built from its path. Members are destroyed in reverse
    // order, so in_work_ goes first even if cleanup() does not run.
    std::unique_ptr<TempDir> work_;
    std::unique_ptr<CurrentDir> in_work_;

    // Shows the dialog and waits until the window system has exposed it. A failed QVERIFY returns
    // from this helper only: the test is marked as failed, but the calling function carries on.
    template <typename D>
    static void show(D& d)
    {
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
    }

private slots:
    // Runs before each test function and, for tests with a table, before each row.
    void init()
    {
        work_ = std::make_unique<TempDir>();
        in_work_ = std::make_unique<CurrentDir>(work_->path());
        QVERIFY(in_work_->ok());
        // The time range belongs to the process, not to a dialog, so a value left by one test
        // would otherwise be seen by the next.
        generator::process_time_range() = generator::TimeRange{};
    }
    void cleanup()
    {
        // The reverse of the order in init(): in_work_ was made from the path of work_ and is
        // released while work_ still exists.
        in_work_.reset();
        work_.reset();
    }

    // Checks the defaults first (name, not modal, no parent), then the same three properties with
    // explicit arguments.
    void constructor_arguments()
    {
        quorlin plain;
        QCOMPARE(plain.objectName(), QStringLiteral("quorlin"));
        QVERIFY(!plain.isModal());
        QCOMPARE(plain.parent(), nullptr);

        QWidget owner;
        // Allocated with new and not deleted here, because owner is its parent and deletes it when
        // the test ends.
        auto* named = new quorlin(&owner, "other_name", true);
        QCOMPARE(named->objectName(), QStringLiteral("other_name"));
        QVERIFY(named->isModal());
        QCOMPARE(named->parentWidget(), &owner);
    }

    // The row tag doubles as the object name to look up, so a tag has to match the name set in the
    // dialog exactly.
    void widget_tree_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parent");
        const QString d = QStringLiteral("quorlin");
        QTest::newRow("quorlin_title") << "QLabel" << d;
        QTest::newRow("status_label_1") << "QLabel" << d;
        QTest::newRow("textEdit2") << "QTextEdit" << d;
        QTest::newRow("help") << "QLabel" << d;
        QTest::newRow("textEdit1") << "QTextEdit" << d;
        QTest::newRow("help_general") << "QLabel" << d;
        QTest::newRow("update_my_policy") << "QPushButton" << d;
        QTest::newRow("yum_install_update") << "QPushButton" << d;
        QTest::newRow("audit2allow") << "QPushButton" << d;
        QTest::newRow("audit2why") << "QPushButton" << d;
        QTest::newRow("Clear_Screen") << "QPushButton" << d;
        QTest::newRow("textLabel2") << "QLabel" << d;
        QTest::newRow("quitPushButton") << "QPushButton" << d;
        QTest::newRow("buttonGroup1") << "QGroupBox" << d;
        // The one row whose parent is not the dialog: the radio button sits inside the group box.
        QTest::newRow("radio_alltime") << "QRadioButton" << "buttonGroup1";
        QTest::newRow("edit_my_policy") << "QPushButton" << d;
        QTest::newRow("load_my_policy") << "QPushButton" << d;
        QTest::newRow("module_list") << "QPushButton" << d;
        QTest::newRow("remove_policy") << "QPushButton" << d;
    }
    void widget_tree()
    {
        QFETCH(QString, type);
        QFETCH(QString, parent);
        quorlin d;
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        auto* w = d.findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // className() gives the nearest class that has Q_OBJECT, so a subclass without that macro
        // still reports the name of its Qt base class and passes.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), type);
        QVERIFY(w->parent());
        QCOMPARE(w->parent()->objectName(), parent);
        // findChild() returns one match even when several exist, so the count is what proves that
        // the name is unique.
        QCOMPARE(d.findChildren<QWidget*>(name).size(), 1);
    }

    // children() lists objects in the order they were added to the parent, which makes the
    // creation order visible. textEdit2 comes before textEdit1, although it sits lower in the
    // window.
    void members_in_creation_order()
    {
        quorlin d;
        const QList<QWidget*> members = {
            d.quorlin_title, d.status_label_1, d.textEdit2, d.help, d.textEdit1,
            d.help_general, d.update_my_policy, d.yum_install_update, d.audit2allow, d.audit2why,
            d.Clear_Screen, d.textLabel2, d.quitPushButton, d.buttonGroup1, d.edit_my_policy,
            d.load_my_policy, d.module_list, d.remove_policy};
        QList<QWidget*> children;
        // The dialog's layout is also among its children. The isWidgetType() test drops it and
        // makes the static_cast valid.
        for (QObject* o : d.children())
            if (o->isWidgetType())
                children << static_cast<QWidget*>(o);
        // Compares pointers, so it also proves that each public member points at the widget in the
        // tree and not at some other one of the same name.
        QCOMPARE(children, members);
        QCOMPARE(d.radio_alltime->parentWidget(), d.buttonGroup1);
        QCOMPARE(d.buttonGroup1->children().size(), 2);  // the radio button and its exclusive group
        auto* group = d.buttonGroup1->findChild<QButtonGroup*>();
        QVERIFY(group);
        // In an exclusive group the user cannot uncheck the checked button by clicking it. With a
        // single member this keeps "All time" on, which
        // radio_button_stays_checked_and_selects_all_time() tries with real clicks.
        QVERIFY(group->exclusive());
        QCOMPARE(group->buttons(), QList<QAbstractButton*>{d.radio_alltime});
    }

    void grid_placement()
    {
        ExposedDialog d;
        QGridLayout* grid = d.quorlinLayout;
        QCOMPARE(d.layout(), grid);
        QCOMPARE(grid->objectName(), QStringLiteral("quorlinLayout"));
        QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
        // QGridLayout::spacing() returns -1 when the horizontal and vertical spacing differ, so 6
        // here covers both directions.
        QCOMPARE(grid->spacing(), 6);

        // Items in the order they were added, with their cell ranges.
        QStringList placed;
        for (int i = 0; i < grid->count(); ++i) {
            int row, column, rows, columns;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            QLayoutItem* item = grid->itemAt(i);
            // Relies on the grid holding just widgets and nested layouts; for a spacer placed
            // directly in the grid, layout() would be null.
            const QString name = item->widget() ? item->widget()->objectName() : item->layout()->objectName();
            // The format is name, row and column, then rows by columns. "status_label_1 2,0 1x2"
            // means row 2, column 0, one row high and two columns wide.
            placed << QStringLiteral("%1 %2,%3 %4x%5").arg(name).arg(row).arg(column).arg(rows).arg(columns);
        }
        // The list follows the order of insertion, not the order on screen: layout5 is added third
        // but lies in row 5. The title and the group box share row 0, and the other items span
        // both columns.
        QCOMPARE(placed, (QStringList{"quorlin_title 0,0 1x1", "status_label_1 2,0 1x2", "layout5 5,0 1x2",
                                      "layout6 3,0 1x2", "layout7 1,0 1x2", "layout10 6,0 1x2",
                                      "buttonGroup1 0,1 1x1", "layout11 4,0 1x2"}));
    }

    // The number in a tag is the grid row that grid_placement() expects for that layout, so "row
    // 1" is layout7. Rows 0 and 2 hold plain widgets in the grid and have no entry.
    void rows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("row 1") << "layout7"
                               << QStringList{"update_my_policy", "120x20", "yum_install_update", "16x21",
                                              "audit2allow", "20x20", "audit2why", "200x20",
                                              "Clear_Screen", "40x20"};
        QTest::newRow("row 3") << "layout6" << QStringList{"textEdit1", "help_general"};
        QTest::newRow("row 4") << "layout11"
                               << QStringList{"edit_my_policy", "60x21", "load_my_policy", "301x21",
                                              "module_list", "46x21", "remove_policy", "20x20"};
        QTest::newRow("row 5") << "layout5" << QStringList{"textEdit2", "help"};
        QTest::newRow("row 6") << "layout10" << QStringList{"textLabel2", "430x20", "quitPushButton"};
    }
    void rows()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, items);
        ExposedDialog d;
        // Nested layouts are QObjects in the dialog's object tree, so they can be found by name
        // just like widgets.
        auto* row = d.findChild<QHBoxLayout*>(name);
        QVERIFY(row);
        QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(row->spacing(), 6);
        QCOMPARE(row_items(row), items);
        for (int i = 0; i < row->count(); ++i) {
            // With no stretch factors and no alignment, spare width is shared out by the size
            // policies alone. That is why the spacers are checked for Expanding below.
            QCOMPARE(row->stretch(i), 0);
            QCOMPARE(row->itemAt(i)->alignment(), Qt::Alignment());
            if (QSpacerItem* s = row->itemAt(i)->spacerItem()) {
                QCOMPARE(s->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
                QCOMPARE(s->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
            }
        }
    }

    // Checks that the protected members point at the objects really in use. The layouts can be
    // looked up by name, but spacers are not QObjects and have no name, so they are identified by
    // their position in the row.
    void layout_and_spacer_members()
    {
        ExposedDialog d;
        QCOMPARE(d.layout5, d.findChild<QHBoxLayout*>("layout5"));
        QCOMPARE(d.layout6, d.findChild<QHBoxLayout*>("layout6"));
        QCOMPARE(d.layout7, d.findChild<QHBoxLayout*>("layout7"));
        QCOMPARE(d.layout10, d.findChild<QHBoxLayout*>("layout10"));
        QCOMPARE(d.layout11, d.findChild<QHBoxLayout*>("layout11"));
        // The positions match the lists in rows_data(): item 1 of layout7 is the "120x20" entry,
        // and that is spacer3.
        const QList<QPair<QSpacerItem*, QLayoutItem*>> spacers = {
            {d.spacer3, d.layout7->itemAt(1)},    {d.spacer7, d.layout7->itemAt(3)},
            {d.spacer8, d.layout7->itemAt(5)},    {d.spacer4_2, d.layout7->itemAt(7)},
            {d.spacer10, d.layout7->itemAt(9)},   {d.spacer4, d.layout10->itemAt(1)},
            {d.spacer12, d.layout11->itemAt(1)},  {d.spacer13, d.layout11->itemAt(3)},
            {d.spacer10_2, d.layout11->itemAt(5)}, {d.spacer9, d.layout11->itemAt(7)}};
        // The cast gives both sides the type QLayoutItem*, so the pointers compare as the same
        // base object.
        for (const auto& [member, item] : spacers)
            QCOMPARE(static_cast<QLayoutItem*>(member), item);
    }

    void widget_settings()
    {
        quorlin d;
        QCOMPARE(d.quorlin_title->minimumSize(), QSize(0, 0));
        QCOMPARE(d.quorlin_title->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(d.help_general->alignment(), Qt::Alignment(Qt::AlignVCenter));
        QVERIFY(d.help_general->wordWrap());
        // Compared with a fresh QLabel, so the test says "left at the default" without spelling
        // out what Qt's default is.
        QCOMPARE(d.help->alignment(), QLabel().alignment());
        QCOMPARE(d.textEdit1->lineWrapMode(), QTextEdit::WidgetWidth);
        // The radio button has a fixed rectangle. This works because the group box has no layout,
        // checked next, that would move it.
        QCOMPARE(d.radio_alltime->geometry(), QRect(160, 10, 70, 20));
        QCOMPARE(d.buttonGroup1->layout(), nullptr);
        // Both panes take plain text only.
        QVERIFY(!d.textEdit1->acceptRichText());
        QVERIFY(!d.textEdit2->acceptRichText());
    }

    // The tags are object names again. The two text panes are left out because text_of() does not
    // read a QTextEdit; initial_state_and_size() checks that they start empty.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quorlin_title") << "<b>quorlin2.12</b> for SELinux policy analizing";
        QTest::newRow("status_label_1") << "";
        QTest::newRow("help") << kHelp;
        QTest::newRow("help_general") << kHelpGeneral;
        QTest::newRow("update_my_policy") << "update my_policy";
        QTest::newRow("yum_install_update") << "yum install/update";
        QTest::newRow("audit2allow") << "audit2allow";
        QTest::newRow("audit2why") << "audit2why";
        QTest::newRow("Clear_Screen") << "Clear Screen";
        QTest::newRow("textLabel2") << kNotice;
        // text() returns the button's text with its ampersand, which marks the Alt key letter and
        // is not drawn as a character.
        QTest::newRow("quitPushButton") << "&Quit quorlin";
        QTest::newRow("buttonGroup1") << "log range";
        QTest::newRow("radio_alltime") << "All time";
        QTest::newRow("edit_my_policy") << "edit my_policy";
        QTest::newRow("load_my_policy") << "install my_policy";
        QTest::newRow("module_list") << "module_list";
        QTest::newRow("remove_policy") << "remove my_policy";
    }
    void texts()
    {
        QFETCH(QString, text);
        quorlin d;
        auto* w = d.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        QCOMPARE(text_of(w), text);
    }

    void caption_accelerator_and_title_format()
    {
        quorlin d;
        QCOMPARE(d.windowTitle(), QStringLiteral("quorlin"));
        QCOMPARE(d.quitPushButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Q));
        // With the AutoText format a label draws markup only if Qt::mightBeRichText() accepts the
        // text, so this check and the next one together mean that the title is shown bold.
        QVERIFY(Qt::mightBeRichText(d.quorlin_title->text()));
        QCOMPARE(d.quorlin_title->textFormat(), Qt::AutoText);
        QVERIFY(!d.textLabel2->text().contains(QLatin1Char('\n')));
    }

    // Every text is looked up under "quorlin", in the order the dialog sets them.
    void texts_go_through_translation_in_order()
    {
        RecordingTranslator translator;
        // Must come before the dialog is built, because the lookups to be recorded happen in its
        // constructor.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        {
            // The inner block destroys the dialog before the translator is removed. Removing one
            // sends a language change event, and a dialog still alive could then look up its texts
            // a second time.
            quorlin d;
        }
        QCoreApplication::removeTranslator(&translator);
        QStringList ours;
        // Qt looks up strings of its own under other contexts; those depend on the Qt version and
        // platform and are dropped.
        for (const auto& [context, source] : translator.lookups)
            if (context == "quorlin")
                ours << source;
        // The window caption comes first, and the shortcut "Alt+Q" is looked up separately after
        // the quit button's text. The empty status text is not looked up at all.
        QCOMPARE(ours, (QStringList{"quorlin", "<b>quorlin2.12</b> for SELinux policy analizing", kHelp,
                                    kHelpGeneral, "update my_policy", "yum install/update", "audit2allow",
                                    "audit2why", "Clear Screen", kNotice, "&Quit quorlin", "Alt+Q",
                                    "log range", "All time", "edit my_policy", "install my_policy",
                                    "module_list", "remove my_policy"}));
    }

    // A tag is the object name, a space, and a word for the reader. The second word keeps tags
    // distinct where one widget has two rows, as quitPushButton does for its face and its text.
    void colours_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("status_label_1 text") << int(QPalette::WindowText) << QColor(255, 0, 0);
        QTest::newRow("textEdit1 text") << int(QPalette::Text) << QColor(0, 0, 0);
        QTest::newRow("help face") << int(QPalette::Window) << QColor(248, 206, 255);
        QTest::newRow("help_general face") << int(QPalette::Window) << QColor(170, 255, 127);
        QTest::newRow("update_my_policy face") << int(QPalette::Button) << QColor(85, 255, 0);
        QTest::newRow("yum_install_update face") << int(QPalette::Button) << QColor(85, 170, 255);
        QTest::newRow("Clear_Screen face") << int(QPalette::Button) << QColor(255, 255, 127);
        QTest::newRow("quitPushButton face") << int(QPalette::Button) << QColor(85, 0, 127);
        QTest::newRow("quitPushButton text") << int(QPalette::ButtonText) << QColor(255, 0, 127);
        QTest::newRow("edit_my_policy face") << int(QPalette::Button) << QColor(255, 170, 127);
        QTest::newRow("load_my_policy face") << int(QPalette::Button) << QColor(255, 170, 255);
    }
    void colours()
    {
        QFETCH(int, role);
        QFETCH(QColor, colour);
        quorlin d;
        // Keeps the part before the first space: "help_general face" gives "help_general".
        const QString name = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0);
        auto* w = d.findChild<QWidget*>(name);
        QVERIFY(w);
        // Checking the inactive group as well makes sure the colours stay when another window
        // takes the focus.
        for (auto group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(w->palette().color(group, QPalette::ColorRole(role)), colour);
        // A child label does not fill its background unless autoFillBackground is set, so the
        // palette colour alone would not be visible. Buttons have their face drawn by the style
        // and need no such flag.
        if (qobject_cast<QLabel*>(w) && role == QPalette::Window)
            QVERIFY(w->autoFillBackground());
    }

    void default_colours()
    {
        quorlin d;
        // None of these widgets appears in colours_data(). A widget that is given a colour has to
        // move from this list to that table.
        const QList<QWidget*> plain = {d.audit2allow, d.audit2why,   d.module_list,  d.remove_policy,
                                       d.textEdit2,   d.quorlin_title, d.textLabel2, d.buttonGroup1};
        for (QWidget* w : plain) {
            // Asks for the application palette of this widget's class, since a platform may set
            // different defaults for, say, buttons and group boxes.
            const QPalette standard = QApplication::palette(w);
            for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText,
                              QPalette::Base, QPalette::Text})
                QVERIFY2(w->palette().color(role) == standard.color(role), qPrintable(w->objectName()));
            QVERIFY2(!w->autoFillBackground(), qPrintable(w->objectName()));
        }
    }

    // The colours must reach the screen with the default style, not only the
    // palette. Labels show their colour as it is; the style shades button
    // faces, so a button must show a clearly coloured tint of the same hue.
    void colours_are_painted_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("help") << QColor(248, 206, 255);
        QTest::newRow("help_general") << QColor(170, 255, 127);
        QTest::newRow("update_my_policy") << QColor(85, 255, 0);
        QTest::newRow("yum_install_update") << QColor(85, 170, 255);
        QTest::newRow("Clear_Screen") << QColor(255, 255, 127);
        QTest::newRow("quitPushButton") << QColor(85, 0, 127);
        QTest::newRow("edit_my_policy") << QColor(255, 170, 127);
        QTest::newRow("load_my_policy") << QColor(255, 170, 255);
        QTest::newRow("audit2allow") << QColor();  // default: no colour
        QTest::newRow("module_list") << QColor();
    }
    void colours_are_painted()
    {
        QFETCH(QColor, colour);
        quorlin d;
        show(d);
        auto* w = d.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        // Sampled after show(), so that the widget has its final size and style.
        const QColor painted = painted_colour(w);
        // Built up front so that a failure prints the colours. An invalid QColor prints as
        // #000000, which here stands for "no colour expected".
        const QString seen = painted.name() + QLatin1String(" for ") + colour.name();
        // Saturation runs from 0 to 255. Below 20 counts as uncoloured and a tinted button needs
        // at least 25, so no face can satisfy both cases.
        if (!colour.isValid())
            QVERIFY2(painted.hsvSaturation() < 20, qPrintable(seen));
        else if (qobject_cast<QLabel*>(w))
            QCOMPARE(painted, colour);
        else
            QVERIFY2(hue_distance(painted, colour) <= 10 && painted.hsvSaturation() >= 25, qPrintable(seen));
    }

    // The panes and the status start empty, and "All time" is checked before the user touches
    // anything.
    void initial_state_and_size()
    {
        quorlin d;
        QVERIFY(d.textEdit1->toPlainText().isEmpty());
        QVERIFY(d.textEdit2->toPlainText().isEmpty());
        QVERIFY(d.status_label_1->text().isEmpty());
        QVERIFY(d.radio_alltime->isChecked());
        const QSize hint = d.minimumSizeHint();
        // The minimum size hint depends on the fonts and style of the machine, so the wanted 830
        // by 798 grows where the content needs more. A hint of 900 by 700 gives 900 by 798.
        QCOMPARE(d.size(), QSize(qMax(830, hint.width()), qMax(798, hint.height())));
        if (hint.width() <= 830 && hint.height() <= 798)
            QCOMPARE(d.size(), QSize(830, 798));
    }

    // The window opens with the focus on the green button, not in a pane
    // where a stray key would change the text.
    void green_button_has_the_focus_at_open()
    {
        quorlin d;
        show(d);
        d.activateWindow();
        // QApplication::focusWidget() is null until the window is active, so the test waits for
        // that before it asks.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QCOMPARE(QApplication::focusWidget(), d.update_my_policy);
    }

    // Tab goes through the window row by row, from the green button on.
    void tab_goes_through_the_rows()
    {
        quorlin d;
        show(d);
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // The list starts with the widget that has the focus at open, so a wrong starting point
        // fails the comparison too.
        QStringList visited{QApplication::focusWidget()->objectName()};
        // The lower pane takes Tab as a character: the chain ends there.
        while (visited.size() < 20 && QApplication::focusWidget() != d.textEdit2) {
            // The key goes to whichever widget has the focus now, as it would for a user. The
            // limit of 20 entries in the loop ends it if the chain runs in a circle without
            // reaching textEdit2.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, (QStringList{"update_my_policy", "yum_install_update", "audit2allow", "audit2why",
                                       "Clear_Screen", "textEdit1", "edit_my_policy", "load_my_policy",
                                       "module_list", "remove_policy", "textEdit2"}));
        // Tab cannot lead out of the lower pane, so the rest of the chain is checked from the quit
        // button with the focus set by hand.
        d.quitPushButton->setFocus();
        QTest::keyClick(d.quitPushButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d.radio_alltime);
        // Tabbing away from the quit button must not press it.
        QVERIFY(d.isVisible());
    }

    // A status text wider than the window is shown cut at its end, with the
    // whole text as the label's tooltip; the window keeps its width.
    void a_long_status_never_widens_the_window()
    {
        quorlin d;
        show(d);
        const QSize size = d.size();
        const QString long_text = QStringLiteral("Review: a status sentence far wider than any window. ").repeated(40);
        d.status_label_1->setText(long_text);
        // Forces the layout to be recomputed now, and processEvents() delivers the resize events
        // that may follow. Without both, the size check could pass before any widening had
        // happened.
        d.layout()->activate();
        QCoreApplication::processEvents();
        QCOMPARE(d.size(), size);
        QVERIFY(d.minimumSizeHint().width() <= size.width());
        QVERIFY(d.status_label_1->width() < size.width());
        // text() still gives the full string; the cut affects the painting alone.
        QCOMPARE(d.status_label_1->text(), long_text);

        // Painted cut, in red, with the whole text as its tooltip.
        const QImage painted = d.status_label_1->grab().toImage();
        QCOMPARE(d.status_label_1->toolTip(), long_text);
        bool red = false;
        for (int x = 0; x < painted.width() && !red; ++x)
            for (int y = 0; y < painted.height() && !red; ++y) {
                const QColor c = painted.pixelColor(x, y);
                // The text colour is pure red, but smoothed glyph edges are blended with the
                // background. A half-covered pixel on white is about (255, 128, 128) and does not
                // count, so at least one solid pixel of a letter is needed. The first hit ends
                // both loops.
                red = c.red() > 200 && c.green() < 100 && c.blue() < 100;
            }
        QVERIFY(red);
        const QFontMetrics metrics = d.status_label_1->fontMetrics();
        // Computes the cut for the width the label has now. The three checks below hold for any
        // font: it ends in dots, the rest is a prefix of the original, and it fits.
        const QString shown = elided_text(metrics, long_text, d.status_label_1->contentsRect().width());
        QVERIFY(shown.endsWith(QLatin1String("...")));
        // The cut mark is three separate full stops, so chopping three characters leaves just the
        // kept part of the text.
        QVERIFY(long_text.startsWith(shown.chopped(3)));
        QVERIFY(metrics.horizontalAdvance(shown) <= d.status_label_1->contentsRect().width());

        // A text that fits is shown whole, without a tooltip.
        d.status_label_1->setText(QStringLiteral("short"));
        // Makes the label paint its new text at once. Throughout this test the tooltip is read
        // after such a paint.
        d.status_label_1->grab();
        QCOMPARE(d.status_label_1->toolTip(), QString());
        QCOMPARE(elided_text(metrics, QStringLiteral("short"), 1000), QStringLiteral("short"));
        // Markup in a status text stays characters, also in the tooltip.
        const QString markup = QStringLiteral("<b>bold</b> ").repeated(200);
        d.status_label_1->setText(markup);
        d.status_label_1->grab();
        QCOMPARE(d.status_label_1->textFormat(), Qt::PlainText);
        // A tooltip has no plain text setting; Qt guesses from the content. Text that looks like
        // markup is therefore expected escaped and wrapped in a paragraph, while the ordinary
        // sentence above is expected unchanged.
        QCOMPARE(d.status_label_1->toolTip(), "<p>" + markup.toHtmlEscaped() + "</p>");
    }

    void only_the_lower_pane_takes_typing()
    {
        quorlin d;
        show(d);
        // The property is checked first and then its effect with real key events, because an event
        // filter or override could make the two differ.
        QVERIFY(d.textEdit1->isReadOnly());
        QVERIFY(!d.textEdit2->isReadOnly());
        d.textEdit1->setFocus();
        QTest::keyClicks(d.textEdit1, "typed");
        QCOMPARE(d.textEdit1->toPlainText(), QString());
        d.textEdit2->setFocus();
        QTest::keyClicks(d.textEdit2, "typed");
        QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("typed"));
    }

    // The upper pane takes no typing, but the keyboard moves through it and
    // selects in it.
    void upper_pane_takes_keyboard_navigation_and_selection()
    {
        quorlin d;
        show(d);
        QString text;
        for (int i = 0; i < 300; ++i)
            text += QStringLiteral("allow line_%1_t etc_t:file { read };\n").arg(i);
        d.textEdit1->setPlainText(text);
        QTextEdit* pane = d.textEdit1;
        pane->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QVERIFY(pane->hasFocus());
        // textCursor() returns a copy, so the position has to be fetched anew after each key.
        auto position = [pane] { return pane->textCursor().position(); };

        QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
        // A line break counts as one character in the document, so cursor positions match indexes
        // into the string.
        QCOMPARE(position(), text.size());
        QTest::keyClick(pane, Qt::Key_Up, Qt::ShiftModifier);
        QTest::keyClick(pane, Qt::Key_Up, Qt::ShiftModifier);
        // selectedText() separates lines with the Unicode paragraph separator, which is turned
        // back into a line break before the comparison.
        QCOMPARE(pane->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')),
                 text.mid(text.indexOf(QLatin1String("allow line_298"))));
        QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(position(), 0);
        QVERIFY(!pane->textCursor().hasSelection());
        QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(pane->textCursor().selectedText(), QStringLiteral("a"));
        QTest::keyClick(pane, Qt::Key_PageDown);
        const int after_page_down = position();
        QVERIFY(after_page_down > text.indexOf(QLatin1String("line_5_t")));
        QTest::keyClick(pane, Qt::Key_PageUp);
        QVERIFY(position() < after_page_down);
        // Neither letters nor Backspace may change the text, even though the cursor can move
        // through it.
        QTest::keyClicks(pane, "typed");
        QTest::keyClick(pane, Qt::Key_Backspace);
        QCOMPARE(pane->toPlainText(), text);
    }

    // The checks between press and release show that clearing is tied to the press. The lower
    // pane, which holds what the user typed, must survive both.
    void clear_screen_acts_on_press()
    {
        quorlin d;
        show(d);
        d.textEdit1->setText(QStringLiteral("upper"));
        d.textEdit2->setText(QStringLiteral("lower"));
        d.status_label_1->setText(QStringLiteral("status"));
        QTest::mousePress(d.Clear_Screen, Qt::LeftButton);
        QCOMPARE(d.textEdit1->toPlainText(), QString());
        QCOMPARE(d.status_label_1->text(), QString());
        QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("lower"));
        QTest::mouseRelease(d.Clear_Screen, Qt::LeftButton);
        QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("lower"));
    }

    void radio_button_stays_checked_and_selects_all_time()
    {
        quorlin d;
        show(d);
        // Moves log_state to 1 first; otherwise the 0 expected after the click could simply be the
        // value from the start.
        d.quorlin_set_time();
        QCOMPARE(generator::process_time_range().log_state, 1);
        for (int i = 0; i < 2; ++i) {
            // The button is already checked, so a click does not toggle it. The range must be set
            // all the same, which a connection to a toggled signal would not do.
            QTest::mouseClick(d.radio_alltime, Qt::LeftButton);
            QVERIFY(d.radio_alltime->isChecked());
            QCOMPARE(generator::process_time_range().log_state, 0);
        }
    }

    void time_range_slots()
    {
        quorlin d;
        // A reference to the process-wide range, so the changes made by the slots are visible
        // through it.
        generator::TimeRange& range = generator::process_time_range();
        d.quorlin_set_time();
        QCOMPARE(range.log_state, 1);
        d.quorlin_set_time_all();
        QCOMPARE(range.log_state, 0);

        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const qint64 from = d.quorlin_set_time_real();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        // The start lies 1800 seconds, half an hour, before the call. The clock may tick during
        // the call, so the result is bracketed: with before at 10000 and after at 10001, it must
        // be 8200 or 8201.
        QVERIFY(from >= before - 1800 && from <= after - 1800);
        QCOMPARE(range.log_from_time_int, from);

        // "All time" is expressed as a start time of 0, both returned and stored, with log_state
        // at 0.
        QCOMPARE(d.quorlin_set_time_all_real(), qint64(0));
        QCOMPARE(range.log_from_time_int, std::int64_t(0));
        QCOMPARE(range.log_state, 0);
    }

    void quit_button_closes()
    {
        quorlin d;
        show(d);
        QTest::mouseClick(d.quitPushButton, Qt::LeftButton);
        // The dialog is on the stack, so closing hides it and it can still be asked for its state.
        QVERIFY(!d.isVisible());
    }

    void alt_q_closes()
    {
        quorlin d;
        show(d);
        d.activateWindow();
        // Shortcuts are matched against the active window, so the key is sent only after
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_Q, Qt::AltModifier);
        // A shortcut animates the click: the release comes a moment later.
        QTRY_VERIFY(!d.isVisible());
    }

    // The table separates slots expected on press from those expected on release. The tags green,
    // pink and orange refer to the button colours tested in colours_data().
    void connections_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("on_press");
        QTest::addColumn<QStringList>("on_release");
        // The one button with a slot on both events: the press announces the update and the
        // release runs it.
        QTest::newRow("yum") << "yum_install_update" << QStringList{"quorlin_show_yum_update"}
                             << QStringList{"quorlin_yum_update"};
        QTest::newRow("radio") << "radio_alltime" << QStringList{} << QStringList{"quorlin_set_time_all"};
        QTest::newRow("green") << "update_my_policy" << QStringList{} << QStringList{"quorlin_show_interface"};
        QTest::newRow("pink") << "load_my_policy" << QStringList{} << QStringList{"quorlin_write_to_my_policy"};
        QTest::newRow("orange") << "edit_my_policy" << QStringList{}
                                << QStringList{"quorlin_load_from_my_policy"};
        QTest::newRow("audit2why") << "audit2why" << QStringList{} << QStringList{"quorlin_audit_2_why"};
        QTest::newRow("audit2allow") << "audit2allow" << QStringList{} << QStringList{"quorlin_audit_2_allow"};
        QTest::newRow("module_list") << "module_list" << QStringList{} << QStringList{"quorlin_module_list"};
        QTest::newRow("remove") << "remove_policy" << QStringList{} << QStringList{"quorlin_remove_my_policy"};
        // Clearing the screen goes through none of the recorded slots, so both lists are empty;
        // clear_screen_acts_on_press() checks its effect.
        QTest::newRow("clear") << "Clear_Screen" << QStringList{} << QStringList{};
    }
    void connections()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, on_press);
        QFETCH(QStringList, on_release);
        // The recording subclass keeps the listed actions from really running during the clicks.
        RecordingDialog d;
        show(d);
        auto* b = d.findChild<QAbstractButton*>(button);
        QVERIFY(b);
        QTest::mousePress(b, Qt::LeftButton);
        // Checked before the release, so a slot that moves from the release to the press is
        // noticed even though the final list would be the same.
        QCOMPARE(d.called, on_press);
        QTest::mouseRelease(b, Qt::LeftButton);
        QCOMPARE(d.called, on_press + on_release);
        // None of the buttons in the table may close the window.
        QVERIFY(d.isVisible());
    }
};

// Supplies main() with a QApplication and runs the private slots. The moc include after it is
// needed because a Q_OBJECT class defined in a .cpp file has its generated code compiled in the
// same unit.
QTEST_MAIN(DialogTests)
#include "test_dialog.moc"
