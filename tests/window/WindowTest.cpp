// Guards the window a user sees: its design and defaults, captions that fit their controls, the
// keys, its place on the screen, that each button runs its command with the dialogs' answers and
// the byte-order choice, that a failure reaches the user's box, and that nothing is written to the
// user's configuration. Run at each of the scales the window is used at (QT_SCALE_FACTOR).
#include "platform/Text.h"
#include "ui_Main.h"
#include "window/Main.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

#include <deque>
#include <fstream>
#include <iterator>
#include <optional>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

// Dialog answers in order (an empty answer is a cancel) and every failure box shown.
struct ScriptedServices : Main::WindowServices {
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;
    QStringList boxes;  // "title|message"
    int opens = 0;      // open dialogs asked for

    std::optional<std::string> AskOpenFile(QWidget*) override {
        ++opens;
        return Next(openAnswers);
    }
    std::optional<std::string> AskSaveFile(QWidget*) override { return Next(saveAnswers); }
    void ShowFailure(QWidget*, const QString& title, const QString& message) override {
        boxes << title + "|" + message;
    }

private:
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers) {
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

Bytes ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const QString& path, const Bytes& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

const Bytes kAbcabc = {'a', 'b', 'c', 'a', 'b', 'c'};

// The room a control gives its caption, in the style the window is drawn in: a push button's inside
// of its bevel, what a radio button leaves beside its indicator and the spacing after it, a
// label's and a frame's contents.
QRect CaptionRoom(const QWidget& control) {
    QStyleOptionButton option;
    option.initFrom(&control);
    if (qobject_cast<const QPushButton*>(&control) != nullptr) {
        return control.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &control);
    }
    if (qobject_cast<const QRadioButton*>(&control) != nullptr) {
        return control.style()->subElementRect(QStyle::SE_RadioButtonContents, &option, &control);
    }
    return control.contentsRect();
}

QString Caption(const QWidget& control) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        return button->text();
    }
    if (const auto* frame = qobject_cast<const QGroupBox*>(&control)) {
        return frame->title();
    }
    const auto* label = qobject_cast<const QLabel*>(&control);
    return label != nullptr ? label->text() : QString();
}

// Every file and folder below `root` with its contents (a folder's are empty).
QMap<QString, QByteArray> Snapshot(const QString& root) {
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries[path] = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                 : QByteArray();
    }
    return entries;
}

// Answers the window's real file dialogs in order, noting the folder each one opens in, and closes
// any message box, noting its text, so that a failure fails the test instead of waiting for a click.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(QStringList paths) : answers(std::move(paths)) {
        connect(&poll, &QTimer::timeout, this, &DialogAnswerer::Answer);
        poll.start(10);
    }
    QStringList openedIn;
    QStringList boxes;
    // Answers a dialog would not take in MaxTries ticks (10 s): the dialog is then rejected, so
    // that the test fails with the answer named instead of waiting for ever.
    QStringList refused;

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            box->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // Noted when the dialog is first seen, before the answer moves it to another folder.
            if (!dialogFolder) {
                dialogFolder = dialog->directory().absolutePath();
            }
            if (answers.isEmpty()) {
                dialog->reject();
            } else {
                // The dialog writes a chosen file's name into its name field only while the field
                // does not have the focus, which it takes once the dialog is active: on a busy
                // machine, before the first tick. A dialog whose folder is still being read may
                // not take the answer yet; it then stays open and is answered again on the next
                // tick.
                if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                    name->clearFocus();
                }
                dialog->selectFile(answers.first());
                static_cast<QDialog*>(dialog)->accept();  // the file dialog's own, behind QDialog's
                if (dialog->isVisible() && ++tries < MaxTries) {
                    return;
                }
                if (dialog->isVisible()) {
                    refused << answers.first() + " in " + dialog->directory().absolutePath();
                    dialog->reject();
                }
                answers.removeFirst();
            }
            openedIn << *dialogFolder;
            dialogFolder.reset();
            tries = 0;
        }
    }

    static constexpr int MaxTries = 1000;

    QStringList answers;
    std::optional<QString> dialogFolder;  // the folder of the dialog being answered
    int tries = 0;                        // ticks the dialog being answered has not taken it
    QTimer poll;
};

constexpr QPoint kDesignedPlace(448, 145);

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;    // fresh for every test
    ScriptedServices* services = nullptr;  // owned by form
    std::unique_ptr<Main::TForm1> form;

    QString Path(const char* name) const { return dir->filePath(name); }
    const Ui::TForm1& ui() const { return form->Controls(); }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        auto scripted = std::make_unique<ScriptedServices>();
        services = scripted.get();
        form = std::make_unique<Main::TForm1>(std::move(scripted));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() { form.reset(); }

    void startsWithTheDesignedDefaults() {
        QCOMPARE(form->windowTitle(), QString("Korvane CODEC"));
        QCOMPARE(form->toolTip(), QString("Tessmoor LZSS Decompressor"));
        QVERIFY(ui().Big->isChecked());
        QVERIFY(!ui().Little->isChecked());
        QCOMPARE(ui().eStartAddress->text(), QString("$0"));
        QCOMPARE(ui().PackSize->text(), QString("$0100"));
        QCOMPARE(ui().Button3->text(), QString("Compress Wihtout Size"));
        QCOMPARE(ui().Big->parentWidget(), form.get());  // drawn over the frame, not inside it
        QCOMPARE(ui().Little->parentWidget(), form.get());
    }

    void controlsSitWhereTheDesignPlacesThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Button1") << "Button1" << QRect(56, 144, 129, 25);
        QTest::newRow("Button2") << "Button2" << QRect(56, 208, 129, 25);
        QTest::newRow("eStartAddress") << "eStartAddress" << QRect(56, 48, 129, 21);
        QTest::newRow("PackSize") << "PackSize" << QRect(56, 16, 129, 21);
        QTest::newRow("Button3") << "Button3" << QRect(56, 176, 129, 25);
        QTest::newRow("Button4") << "Button4" << QRect(56, 240, 129, 25);
        QTest::newRow("Format") << "Format" << QRect(56, 72, 129, 65);
        QTest::newRow("Big") << "Big" << QRect(64, 88, 113, 17);
        QTest::newRow("Little") << "Little" << QRect(64, 112, 113, 17);
        QTest::newRow("Label1") << "Label1" << QRect(16, 56, 31, 13);
        QTest::newRow("Label2") << "Label2" << QRect(16, 24, 23, 13);
    }
    void controlsSitWhereTheDesignPlacesThem() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        const auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), geometry);
    }

    void everyCaptionFitsItsControl_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"Label1", "Label2", "Button1", "Button2", "Button3", "Button4",
                                 "Format", "Big", "Little"}) {
            QTest::newRow(name) << name;
        }
    }
    void everyCaptionFitsItsControl() {
        QFETCH(QString, name);
        const auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        const QString caption = Caption(*control);
        const QFontMetricsF metrics(control->font(), control);
        const qreal width =
            std::max(metrics.horizontalAdvance(caption), metrics.boundingRect(caption).right());
        const QRect room = CaptionRoom(*control);
        QVERIFY2(std::ceil(width) <= room.width() && std::ceil(metrics.height()) <= room.height(),
                 qPrintable(QString("\"%1\" needs %2 x %3, has %4 x %5 at scale %6")
                                .arg(caption)
                                .arg(width)
                                .arg(metrics.height())
                                .arg(room.width())
                                .arg(room.height())
                                .arg(control->devicePixelRatioF())));
    }

    void tabOrderFollowsTheDesign() {
        const QList<QWidget*> expected = {ui().Button1,  ui().Button2, ui().eStartAddress,
                                          ui().PackSize, ui().Button3, ui().Button4,
                                          ui().Big,      ui().Little};
        for (qsizetype i = 0; i + 1 < expected.size(); ++i) {
            QCOMPARE(expected[i]->nextInFocusChain(), expected[i + 1]);
        }
    }

    void theRadioButtonsExcludeEachOther() {
        QTest::mouseClick(ui().Little, Qt::LeftButton);
        QVERIFY(ui().Little->isChecked());
        QVERIFY(!ui().Big->isChecked());
        QTest::mouseClick(ui().Big, Qt::LeftButton);
        QVERIFY(ui().Big->isChecked());
        QVERIFY(!ui().Little->isChecked());
    }

    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("opens");
        for (const char* button : {"Button1", "Button2", "Button3", "Button4"}) {
            QTest::addRow("%s Return", button) << button << int{Qt::Key_Return} << 1;
            QTest::addRow("%s keypad Enter", button) << button << int{Qt::Key_Enter} << 1;
        }
        QTest::newRow("Big Return") << "Big" << int{Qt::Key_Return} << 0;
        QTest::newRow("eStartAddress Return") << "eStartAddress" << int{Qt::Key_Return} << 0;
    }
    void enterPressesTheFocusedButton() {
        QFETCH(QString, focused);
        QFETCH(int, key);
        QFETCH(int, opens);
        auto* control = form->findChild<QWidget*>(focused);
        form->activateWindow();
        control->setFocus();
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(control, static_cast<Qt::Key>(key), modifiers);
        QCOMPARE(services->opens, opens);  // the open dialog is cancelled, so nothing more happens
        QCOMPARE(services->boxes, QStringList());
    }

    void placeOnScreen_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("place");
        const QRect screen(0, 0, 400, 300);
        QTest::newRow("fits") << QRect(100, 0, 259, 300) << screen << QPoint(100, 0);
        QTest::newRow("past the right") << QRect(448, 0, 259, 200) << screen << QPoint(141, 0);
        QTest::newRow("past the bottom") << QRect(0, 145, 259, 200) << screen << QPoint(0, 100);
        QTest::newRow("past both") << QRect(448, 145, 259, 200) << screen << QPoint(141, 100);
        QTest::newRow("before the left and top")
            << QRect(-20, -5, 259, 200) << screen << QPoint(0, 0);
        QTest::newRow("larger than the area")
            << QRect(448, 145, 500, 301) << screen << QPoint(0, 0);
        QTest::newRow("area below a panel, on a second screen")
            << QRect(448, 145, 259, 200) << QRect(1280, 30, 400, 270) << QPoint(1280, 100);
        QTest::newRow("past the right of a second screen")
            << QRect(1500, 40, 259, 200) << QRect(1280, 30, 400, 270) << QPoint(1421, 40);
    }
    void placeOnScreen() {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QPoint, place);
        QCOMPARE(Main::PlaceOnScreen(frame, available), place);
    }

    void theWindowLiesWhollyOnTheScreen() {
        const QRect available = form->screen()->availableGeometry();
        const QRect frame = form->frameGeometry();
        if (available.contains(QRect(kDesignedPlace, frame.size()))) {
            QCOMPARE(frame.topLeft(), kDesignedPlace);
        } else {
            QVERIFY2(available.contains(frame), qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                                                               .arg(frame.x())
                                                               .arg(frame.y())
                                                               .arg(frame.width())
                                                               .arg(frame.height())
                                                               .arg(available.width())
                                                               .arg(available.height())));
        }
    }

    void eachButtonRunsItsCommand_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("little");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("Compress") << "Button1" << false
                                  << Bytes{0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x64};
        QTest::newRow("Compress little")
            << "Button1" << true << Bytes{0x06, 0x00, 0x05, 0x00, 'a', 'b', 'c', 0x64};
        QTest::newRow("Compress Wihtout Size")
            << "Button3" << false << Bytes{0x00, 0x05, 'a', 'b', 'c', 0x64};
    }
    void eachButtonRunsItsCommand() {
        QFETCH(QString, button);
        QFETCH(bool, little);
        QFETCH(Bytes, expected);
        WriteFile(Path("in"), kAbcabc);
        services->openAnswers = {Path("in").toStdString()};
        services->saveAnswers = {Path("out").toStdString()};
        if (little) {
            QTest::mouseClick(ui().Little, Qt::LeftButton);
        }
        QTest::mouseClick(form->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(services->boxes, QStringList());
        QCOMPARE(ReadFile(Path("out")), expected);
    }

    void theUnpackButtonsReadTheBlockAtTheOffset() {
        // A block with size header at 0x10, then one without at 0x20, inside a larger image.
        Bytes image(0x40, 0xEE);
        const Bytes withSize = {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x64};
        const Bytes withoutSize = {0x00, 0x05, 'a', 'b', 'c', 0x64};
        std::copy(withSize.begin(), withSize.end(), image.begin() + 0x10);
        std::copy(withoutSize.begin(), withoutSize.end(), image.begin() + 0x20);
        WriteFile(Path("image"), image);

        services->openAnswers = {Path("image").toStdString(), Path("image").toStdString()};
        services->saveAnswers = {Path("a").toStdString(), Path("b").toStdString()};
        ui().eStartAddress->setText("$10");
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        ui().eStartAddress->setText("0x20");
        ui().PackSize->setText("4");
        QTest::mouseClick(ui().Button4, Qt::LeftButton);

        QCOMPARE(services->boxes, QStringList());
        QCOMPARE(ReadFile(Path("a")), kAbcabc);
        QCOMPARE(ReadFile(Path("b")), (Bytes{'a', 'b', 'c', 'a'}));
    }

    void aFailureIsShownInTheBoxAndTheWindowGoesOn() {
        WriteFile(Path("short"), {0x00, 0x06});
        const QString title = QString::fromStdString(
            Platform::ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
        services->openAnswers = {Path("short").toStdString(), Path("short").toStdString()};
        ui().eStartAddress->setText("zz");
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        ui().eStartAddress->setText("$100");
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QCOMPARE(services->boxes, QStringList({title + "|'zz' is not a valid integer value.",
                                               title + "|Stream read error."}));
        QVERIFY(!QFile::exists(Path("out")));
        QCOMPARE(ui().eStartAddress->text(), QString("$100"));
        QVERIFY(form->isVisible());
    }

    void cancellingTheOpenDialogDoesNothing() {
        services->openAnswers = {std::nullopt};
        services->saveAnswers = {Path("out").toStdString()};
        QTest::mouseClick(ui().Button1, Qt::LeftButton);
        QCOMPARE(services->boxes, QStringList());
        QCOMPARE(services->saveAnswers.size(), std::size_t{1});  // never asked
        QVERIFY(!QFile::exists(Path("out")));
    }

    // The desktop's own dialogs, run through all four commands: each opens where the last one was
    // left, and the user's configuration (a folder of this test's own) is left as it was.
    void theDialogsRememberTheirFolderOnlyForTheRun() {
        const QString home = qEnvironmentVariable("HOME");
        QVERIFY(home.startsWith(QDir::tempPath()));  // set up by main below, never the real one
        const QMap<QString, QByteArray> before = Snapshot(home);

        QVERIFY(QDir(dir->path()).mkpath("a") && QDir(dir->path()).mkpath("b"));
        Bytes input(256);
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<std::uint8_t>(i % 7);
        }
        WriteFile(Path("a/in"), input);
        const QStringList answers = {Path("a/in"),      Path("b/sized"), Path("a/in"),
                                     Path("b/unsized"), Path("b/sized"), Path("a/out1"),
                                     Path("b/unsized"), Path("a/out2")};
        DialogAnswerer answerer(answers);
        Main::TForm1 window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Button1Click();
        window.Button3Click();
        window.Button2Click();
        window.Button4Click();

        QVERIFY2(answerer.refused.isEmpty(), qPrintable(answerer.refused.join("; ")));
        QCOMPARE(answerer.boxes, QStringList());
        QCOMPARE(ReadFile(Path("a/out1")), input);
        QCOMPARE(ReadFile(Path("a/out2")), input);
        QCOMPARE(answerer.openedIn.size(), answers.size());
        for (qsizetype i = 1; i < answers.size(); ++i) {
            QCOMPARE(answerer.openedIn[i], QFileInfo(answers[i - 1]).absolutePath());
        }
        QCOMPARE(Snapshot(home), before);
    }
};

// The whole suite runs with a home and configuration folder of its own, holding a configuration
// the user already has, so that what the window writes there can be seen.
int main(int argc, char* argv[]) {
    QTemporaryDir home;
    const QString config = home.filePath(".config");
    QDir().mkpath(config);
    QFile existing(config + "/QtProject.conf");
    if (!existing.open(QIODevice::WriteOnly) ||
        existing.write("[FileDialog]\nviewMode=Detail\n") < 0) {
        return 1;
    }
    existing.close();
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());

    QApplication application(argc, argv);
    Main::UseDesignedLook();
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "WindowTest.moc"
