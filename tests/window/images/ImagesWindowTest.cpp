// Guards the image window's whole job as a user does it: open a game-like image and wait for its
// blocks, find a line of text, edit it in the preview, import a file into another block, see the
// plan and save, and the saved image must be the one `korvane rebuild` writes from the same folder,
// byte for byte. A scan cancelled midway must leave the window usable and nothing written, and the
// window must find its work folder again when the image is opened again.
#include "tests/support/GameImage.h"
#include "tests/support/RunKorvane.h"
#include "tests/support/TemporaryFolder.h"
#include "window/images/ImagesWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<std::uint8_t>;
// An upper bound and not a delay: the waits that use it return as soon as their condition holds,
// and give false only after a minute.
constexpr int JobTimeoutMs = 60000;

// Dialog answers in order (an empty answer is a cancel) and every failure box shown.
struct ScriptedServices : Images::ImagesServices {
    // One queue for each kind of dialog. A test pushes its answer before the action that opens the
    // dialog, because the answer is taken while that action runs.
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<std::optional<std::string>> folderAnswers;
    // Each entry is the title, a bar and the message, so a test that looks for "|Cannot" pins the
    // start of the message whatever the title is.
    QStringList boxes;

    std::optional<std::string> AskOpenFile(QWidget*, const QString&) override {
        return Next(openAnswers);
    }
    std::optional<std::string> AskSaveFile(QWidget*, const QString&, const QString&) override {
        return Next(saveAnswers);
    }
    std::optional<std::string> AskFolder(QWidget*, const QString&) override {
        return Next(folderAnswers);
    }
    void ShowFailure(QWidget*, const QString& title, const QString& message) override {
        boxes << title + "|" + message;
    }

private:
    // An exhausted queue answers as a cancel, so a dialog the test did not expect ends at once and
    // does not block the run. The front is copied before the pop, which destroys it.
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers) {
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives empty
// bytes and no error.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file that already exists, which the cancelled-scan test needs when it puts a larger
// image in the place of the one init wrote.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Lists the names directly inside the folder, without descending. Directory iteration has no fixed
// order, so the names are sorted to let two listings be compared.
QStringList Entries(const std::string& folder) {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names << QString::fromStdString(entry.path().filename().string());
    }
    names.sort();
    return names;
}

// A run of letters in the block's text that a translator could have read on screen.
QString LineOf(const TestSupport::GameBlock& block) {
    // Latin-1 turns each byte into exactly one character, so positions in the text are positions
    // in the block. For a block of 400 bytes the line is characters 200 to 217; a block with fewer
    // than 18 characters after its middle gives what is left.
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(block.data.data()),
                                             static_cast<qsizetype>(block.data.size()));
    const qsizetype middle = text.size() / 2;
    return text.mid(middle, 18);
}

}  // namespace

class ImagesWindowTest : public QObject {
    Q_OBJECT

    TestSupport::TemporaryFolder folder;
    TestSupport::TemporaryFolder captures;
    TestSupport::GameImage game;
    std::string image;
    // Not owned: the window holds the services, so this pointer is good only as long as the
    // current window. NewWindow sets both together.
    ScriptedServices* services = nullptr;
    std::unique_ptr<Images::ImagesWindow> window;

    template <class T>
    T* Control(const char* name) {
        // Both the object name and the type must match. A miss aborts the whole run, so callers
        // use the result without checking it.
        T* control = window->findChild<T*>(name);
        if (control == nullptr) {
            qFatal("no control %s", name);
        }
        return control;
    }

    bool WaitForJob() {
        // Lets events already queued run first. A job started by such an event would otherwise not
        // be busy yet, and the wait would end before it began.
        QTest::qWait(0);
        return QTest::qWaitFor([this] { return !window->Busy(); }, JobTimeoutMs);
    }

    void NewWindow() {
        auto scripted = std::make_unique<ScriptedServices>();
        // Taken before the move below, which leaves the unique pointer empty. The queues and boxes
        // of a new window therefore start empty.
        services = scripted.get();
        window = std::make_unique<Images::ImagesWindow>(std::move(scripted));
        window->show();
    }

private slots:
    // Qt Test calls this before each test and cleanup after it, so every test starts with a
    // freshly written image and a window that has opened nothing.
    void init() {
        game = TestSupport::MakeGameImage({});
        image = folder.Path("game.bin");
        WriteFile(image, game.bytes);
        NewWindow();
    }

    void cleanup() {
        // The window goes before the work folder it may still be using. Removing a path that does
        // not exist is no error, so tests that never open the image or create "out" need no
        // special case. Other files written to the folder stay until the run ends.
        window.reset();
        std::filesystem::remove_all(image + ".korvane");
        std::filesystem::remove_all(folder.Path("out"));
    }

    void theWholeJobSavesWhatTheCommandLineRebuilds() {
        // Chosen before opening, because LineOf decodes as Latin-1 too: the line searched for and
        // the text selected in the preview can then be compared character by character.
        Control<QComboBox>("encoding")->setCurrentText("Latin-1");
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        QCOMPARE(services->boxes, QStringList());
        QVERIFY(window->Opened());
        const Commands::Manifest& manifest = window->Opened()->manifest;
        QCOMPARE(manifest.blocks.size(), game.blocks.size());
        QVERIFY(!window->Opened()->findings.tables.empty());
        QCOMPARE(Control<QTableView>("blocks")->model()->rowCount(),
                 static_cast<int>(game.blocks.size()));

        // The translator knows a line on screen and finds the block holding it.
        const std::size_t wanted = 7;
        const QString line = LineOf(game.blocks[wanted]);
        Control<QLineEdit>("findText")->setText(line);
        QTest::keyClick(Control<QLineEdit>("findText"), Qt::Key_Return);
        QVERIFY(WaitForJob());
        auto* found = Control<QTableView>("found");
        QVERIFY(found->model()->rowCount() >= 1);
        // Making a result current is what takes the user to it: the window shows the block and
        // selects the match, which the next checks read back.
        found->setCurrentIndex(found->model()->index(0, 0));
        QCOMPARE(window->ShownBlock(), std::optional<std::size_t>(wanted));
        auto* preview = Control<QPlainTextEdit>("preview");
        QCOMPARE(preview->textCursor().selectedText(), line);

        // The edit, and its new packed length shown as it is typed.
        QSignalSpy lengths(window.get(), &Images::ImagesWindow::LengthShown);
        preview->moveCursor(QTextCursor::End);
        QTest::keyClicks(preview, " Translated at last, and longer than before.");
        // The packed length arrives some time after the typing, so the label is read only once the
        // signal has come.
        QVERIFY(lengths.wait(5000));
        QVERIFY2(Control<QLabel>("length")->text().startsWith("Edited: "),
                 qPrintable(Control<QLabel>("length")->text()));
        QVERIFY(window->KeepEdit());
        // The expected file is built from the original bytes, independently of the window. The
        // added text is plain ASCII, so in Latin-1 its 44 characters are 44 bytes at the end of
        // the block.
        Bytes edited = game.blocks[wanted].data;
        const std::string added = " Translated at last, and longer than before.";
        edited.insert(edited.end(), added.begin(), added.end());
        QCOMPARE(ReadFile(image + ".korvane/" + manifest.blocks[wanted].file), edited);

        // A file imported into another block.
        const std::size_t other = 20;
        // The first 100 bytes of the block's own text, so the block must hold at least that many.
        // Being no longer than the original, it is expected to stay in place in the plan below.
        Bytes replacement(game.blocks[other].data.begin(), game.blocks[other].data.begin() + 100);
        WriteFile(folder.Path("new.txt"), replacement);
        window->ShowBlock(other);
        services->openAnswers.push_back(folder.Path("new.txt"));
        window->ImportIntoBlock();
        // Read without waiting for a job: the import has written the work folder by the time it
        // returns.
        QCOMPARE(ReadFile(image + ".korvane/" + manifest.blocks[other].file), replacement);

        // The plan, then the save.
        Control<QCheckBox>("grow")->setChecked(true);
        Control<QLineEdit>("free")->setText("auto");
        // Saving is closed until a plan exists; the same button is checked again once the plan has
        // been made.
        QVERIFY(!Control<QPushButton>("save")->isEnabled());
        QTest::mouseClick(Control<QPushButton>("plan"), Qt::LeftButton);
        QVERIFY(WaitForJob());
        QCOMPARE(services->boxes, QStringList());
        QVERIFY(window->Plan());
        auto* planRows = Control<QTableView>("planRows");
        // One row for each changed block, in block order: row 0 is block 7 and row 1 is block 20.
        // The first column shows the block's file name without its last four characters.
        QCOMPARE(planRows->model()->rowCount(), 2);
        QCOMPARE(planRows->model()->index(1, 0).data().toString(),
                 QString::fromStdString(Commands::BlockFileName(manifest.blocks[other].offset))
                     .chopped(4));
        QCOMPARE(planRows->model()->index(1, 3).data().toString(), QString("stays in place"));
        // A folder apart from the image, so that the listing at the end shows exactly the two
        // saved files and would reveal a leftover temporary one.
        std::filesystem::create_directory(folder.Path("out"));
        services->saveAnswers.push_back(folder.Path("out/window.bin"));
        QVERIFY(Control<QPushButton>("save")->isEnabled());
        QTest::mouseClick(Control<QPushButton>("save"), Qt::LeftButton);
        QVERIFY(WaitForJob());
        QCOMPARE(services->boxes, QStringList());

        // Runs on the same image and the same work folder the window has just edited, so both
        // rebuilds start from identical input.
        const TestSupport::Outcome rebuilt = TestSupport::RunKorvane(
            folder, captures,
            "rebuild game.bin game.bin.korvane -o out/korvane.bin --grow --free auto");
        QVERIFY2(rebuilt.exitCode == 0, rebuilt.errors.c_str());
        const Bytes saved = ReadFile(folder.Path("out/window.bin"));
        // Equality of the two outputs alone would also hold if both had merely copied the image,
        // so the save must first differ from the original.
        QVERIFY(saved != game.bytes);
        QVERIFY(saved == ReadFile(folder.Path("out/korvane.bin")));
        QCOMPARE(Entries(folder.Path("out")), QStringList({"korvane.bin", "window.bin"}));

        // Opened again, the window takes the folder with its edits.
        NewWindow();
        // The second window shares no state with the first; what it knows of the edits comes from
        // the disk. A false "extracted" shows that it took the existing folder and did not extract
        // again.
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        QVERIFY(window->Opened() && !window->Opened()->extracted);
        auto* blocks = Control<QTableView>("blocks");
        int editedRows = 0;
        for (int row = 0; row < blocks->model()->rowCount(); ++row) {
            // The comparison adds 1 for a row that reads "yes" and 0 otherwise. The total must be
            // 2, for blocks 7 and 20.
            editedRows += blocks->model()
                              ->index(row, Images::BlockListModel::EditedColumn)
                              .data()
                              .toString() == "yes";
        }
        QCOMPARE(editedRows, 2);
    }

    void aCancelledScanWritesNothingAndTheWindowGoesOn() {
        // An image whose scan takes long enough to be told of midway: 48 MiB, 1000 blocks.
        TestSupport::GameImageOptions large;
        large.blocks = 1000;
        large.littleEndian = 400;
        large.withoutSizeHeader = 100;
        large.mostFillerSectors = 20;
        TestSupport::GameImage big = TestSupport::MakeGameImage(large);
        // Pads with zeros up to 50331648 bytes. The maximum keeps an image that is already larger
        // from being cut short.
        big.bytes.resize(std::max<std::size_t>(big.bytes.size(), 48 << 20), 0);
        WriteFile(image, big.bytes);
        // Taken after the image is written and before it is opened, so any name the cancelled scan
        // leaves behind makes the later listing differ. Files from earlier tests appear in both.
        const QStringList before = Entries(folder.Path(""));
        window->OpenImage(QString::fromStdString(image));
        auto* progress = Control<QProgressBar>("progress");
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Midway means a value from 1 to 999 on a bar whose range is already 1000. The
                // wait also ends when the job does, so a scan that is too quick fails at the next
                // check with its own message and not after a minute.
                return !window->Busy() || (progress->maximum() == 1000 && progress->value() > 0 &&
                                           progress->value() < 1000);
            },
            JobTimeoutMs));
        QVERIFY2(window->Busy(), "the scan ended before it was told of midway");
        QTest::mouseClick(Control<QPushButton>("cancel"), Qt::LeftButton);
        // The click only asks for the cancel; the window stays busy until the job has stopped. A
        // cancel is no failure, so no box may appear.
        QVERIFY(WaitForJob());
        QCOMPARE(services->boxes, QStringList());
        QVERIFY(!window->Opened());
        QCOMPARE(Entries(folder.Path("")), before);

        // The same window opens the same image again, which shows that the cancel left neither of
        // them stuck.
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        QVERIFY(window->Opened());
        // Every block with size header at least; those without, as far as the tables tell.
        QVERIFY(window->Opened()->manifest.blocks.size() >= large.blocks - large.withoutSizeHeader);
        QVERIFY(std::filesystem::exists(image + ".korvane/manifest.json"));
    }

    void anEditIsKeptThroughTheEncodingItWasShownIn() {
        Control<QComboBox>("encoding")->setCurrentText("Latin-1");
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        const Commands::ManifestBlock& block = window->Opened()->manifest.blocks[2];
        const std::string blockFile = image + ".korvane/" + block.file;
        auto* preview = Control<QPlainTextEdit>("preview");

        // Shown as Latin-1, kept as Latin-1 when the view changes to hex.
        window->ShowBlock(2);
        preview->moveCursor(QTextCursor::End);
        preview->insertPlainText(QString::fromUtf8("é"));
        Control<QComboBox>("encoding")->setCurrentText("Hex");
        QCOMPARE(services->boxes, QStringList());
        const Bytes kept = ReadFile(blockFile);
        // Tells the encodings apart: this letter is the single byte E9 in Latin-1, while UTF-8
        // would write C3 A9 and end in A9.
        QCOMPARE(kept.back(), std::uint8_t{0xE9});
        QVERIFY(preview->toPlainText().endsWith("E9\n"));

        // A character Latin-1 has no code for: the box names it, and the edit stays with its block.
        Control<QComboBox>("encoding")->setCurrentText("Latin-1");
        preview->moveCursor(QTextCursor::End);
        preview->insertPlainText(QString::fromUtf8("日"));
        // Leaving block 2 tries to keep its edit first. That fails, so the move to block 5 must
        // not happen.
        window->ShowBlock(5);
        QCOMPARE(services->boxes.size(), 1);
        QVERIFY2(services->boxes.front().contains(QString::fromUtf8("\"日\" at line ")),
                 qPrintable(services->boxes.front()));
        // Runs whatever the window has queued, so that a late switch to block 5 would be seen by
        // the checks that follow.
        QTest::qWait(0);
        QCOMPARE(window->ShownBlock(), std::optional<std::size_t>(2));
        QVERIFY(preview->toPlainText().endsWith(QString::fromUtf8("é日")));
        QCOMPARE(Control<QComboBox>("encoding")->currentText(), QString("Latin-1"));
        // The failed attempt wrote nothing: the file still holds the bytes kept earlier, ending in
        // E9.
        QCOMPARE(ReadFile(blockFile), kept);
    }

    void aPlanThatCannotBeMadeIsShownInTheBoxAndNothingCanBeSaved() {
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        // Twice the text: over its room, and no free space given nor growth allowed.
        Bytes longer = game.blocks[6].data;
        // The text of block 9 is appended to that of block 6.
        longer.insert(longer.end(), game.blocks[9].data.begin(), game.blocks[9].data.end());
        WriteFile(folder.Path("longer.txt"), longer);
        window->ShowBlock(6);
        services->openAnswers.push_back(folder.Path("longer.txt"));
        window->ImportIntoBlock();
        QTest::mouseClick(Control<QPushButton>("plan"), Qt::LeftButton);
        QVERIFY(WaitForJob());
        QCOMPARE(services->boxes.size(), 1);
        QVERIFY2(services->boxes.front().contains(
                     "|Cannot rebuild the image: 1 block cannot be put back"),
                 qPrintable(services->boxes.front()));
        QVERIFY(!window->Plan());
        QVERIFY(!Control<QPushButton>("save")->isEnabled());
    }

    void exportedBlocksAreAFolderRebuildTakes() {
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        const Commands::ManifestBlock& block = window->Opened()->manifest.blocks[4];
        WriteFile(folder.Path("short.txt"), {'s', 'h', 'o', 'r', 't'});
        window->ShowBlock(4);
        services->openAnswers.push_back(folder.Path("short.txt"));
        window->ImportIntoBlock();

        std::filesystem::create_directory(folder.Path("out"));
        // Only the parent folder exists; the export has to create "exported" itself.
        services->folderAnswers.push_back(folder.Path("out/exported"));
        window->ExportAll();
        QVERIFY(WaitForJob());
        QVERIFY2(services->boxes.isEmpty(), qPrintable(services->boxes.join("\n")));
        // The export carries the imported text, not the one extracted from the image.
        QCOMPARE(ReadFile(folder.Path("out/exported/" + block.file)),
                 Bytes({'s', 'h', 'o', 'r', 't'}));
        const TestSupport::Outcome work = TestSupport::RunKorvane(
            folder, captures, "rebuild game.bin game.bin.korvane -o out/work.bin");
        QVERIFY2(work.exitCode == 0, work.errors.c_str());
        const TestSupport::Outcome exported = TestSupport::RunKorvane(
            folder, captures, "rebuild game.bin out/exported -o out/exported.bin");
        QVERIFY2(exported.exitCode == 0, exported.errors.c_str());
        // Rebuilding from the work folder and from the export gives the same image, so the export
        // loses nothing a rebuild needs.
        QVERIFY(ReadFile(folder.Path("out/exported.bin")) == ReadFile(folder.Path("out/work.bin")));
    }

    void filesDroppedOnTheListGoIntoTheBlocksTheyName() {
        window->OpenImage(QString::fromStdString(image));
        QVERIFY(WaitForJob());
        const Commands::ManifestBlock& block = window->Opened()->manifest.blocks[3];
        const Bytes text = {'n', 'e', 'w'};
        WriteFile(folder.Path(block.file), text);
        WriteFile(folder.Path("0x00000001.bin"), text);
        const std::string blockFile = image + ".korvane/" + block.file;
        // Read before either drop, as the state the refused one must leave untouched.
        const Bytes extracted = ReadFile(blockFile);

        const auto drop = [this](const QStringList& names) {
            // Lives until the lambda returns. The events only point to it, which is enough because
            // sendEvent delivers them before it returns.
            QMimeData data;
            QList<QUrl> urls;
            for (const QString& name : names) {
                urls << QUrl::fromLocalFile(
                    QString::fromStdString(folder.Path(name.toStdString())));
            }
            data.setUrls(urls);
            // An item view receives its drag and drop events through its viewport, so they are
            // sent there and not to the table itself.
            QWidget* list = Control<QTableView>("blocks")->viewport();
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(list, &enter);
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
            QCoreApplication::sendEvent(list, &dropped);
        };
        // A name that is no block's: nothing is imported, and the box says why.
        drop({QString::fromStdString(block.file), "0x00000001.bin"});
        QCOMPARE(services->boxes.size(), 1);
        QVERIFY(services->boxes.front().contains("0x00000001.bin"));
        QCOMPARE(ReadFile(blockFile), extracted);

        drop({QString::fromStdString(block.file)});
        // Still the one box from the refused drop; the second drop adds none.
        QCOMPARE(services->boxes.size(), 1);
        QCOMPARE(ReadFile(blockFile), text);
    }
};

// The suite runs with a home and configuration folder of its own, so that the settings the window
// keeps go there and not to the user's.
int main(int argc, char* argv[]) {
    // Declared first so that it is removed last, after the window and the application. The
    // variables are set before the application exists, so nothing can look up the user's folders
    // earlier. XDG_CONFIG_HOME is set as well because, where it is defined, it decides over HOME.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Korvane");
    QApplication::setApplicationName("korvane-images");
    ImagesWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ImagesWindowTest.moc"
