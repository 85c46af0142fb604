// Guards the window a user sees: its design and defaults, that each button runs its command with
// the dialogs' answers and the byte-order choice, and that a failure reaches the user's box.
#include "Main.h"
#include "Text.h"
#include "ui_Main.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <fstream>
#include <iterator>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

// Dialog answers in order (an empty answer is a cancel) and every failure box shown.
struct ScriptedServices : Main::WindowServices {
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;
    QStringList boxes;  // "title|message"

    std::optional<std::string> AskOpenFile(QWidget*) override { return Next(openAnswers); }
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
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const Bytes kAbcabc = {'a', 'b', 'c', 'a', 'b', 'c'};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;  // fresh for every test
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

    void tabOrderFollowsTheDesign() {
        const QList<QWidget*> expected = {ui().Button1, ui().Button2, ui().eStartAddress, ui().PackSize,
                                          ui().Button3, ui().Button4, ui().Big, ui().Little};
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

    void eachButtonRunsItsCommand_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("little");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("Compress") << "Button1" << false << Bytes{0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x64};
        QTest::newRow("Compress little") << "Button1" << true << Bytes{0x06, 0x00, 0x05, 0x00, 'a', 'b', 'c', 0x64};
        QTest::newRow("Compress Wihtout Size") << "Button3" << false << Bytes{0x00, 0x05, 'a', 'b', 'c', 0x64};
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
        QCOMPARE(services->boxes,
                 QStringList({title + "|'zz' is not a valid integer value.", title + "|Stream read error."}));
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
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
