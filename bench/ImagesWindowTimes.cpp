// Times a user's steps in the image window on an image given, offscreen: opening it until the
// list is shown (its blocks found and extracted with their tables, or its work folder read),
// finding a text in every block, an edit until its new packed length is shown, the plan, and the
// save (written, read back and checked). Run by hand on a fresh image:
//
//   QT_QPA_PLATFORM=offscreen korvane_images_times IMAGE TEXT OUTPUT [HOLD_SECONDS]
//
// IMAGE.korvane is written beside IMAGE as the window writes it; OUTPUT is the rebuilt image. With
// HOLD_SECONDS the window stays on the screen that long at the end, for a screenshot.
#include "window/images/ImagesWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

struct Answers : Images::ImagesServices {
    std::string output;
    std::optional<std::string> AskOpenFile(QWidget*, const QString&) override { return {}; }
    std::optional<std::string> AskSaveFile(QWidget*, const QString&, const QString&) override {
        return output;
    }
    std::optional<std::string> AskFolder(QWidget*, const QString&) override { return {}; }
    void ShowFailure(QWidget*, const QString&, const QString& message) override {
        std::fprintf(stderr, "failure: %s\n", qPrintable(message));
    }
};

void Report(const char* step, const QElapsedTimer& clock) {
    std::printf("%-40s %8.3f s\n", step, static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Korvane");
    QApplication::setApplicationName("korvane-images");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s IMAGE TEXT OUTPUT [HOLD_SECONDS]\n", argv[0]);
        return 2;
    }
    auto answers = std::make_unique<Answers>();
    answers->output = argv[3];
    Images::ImagesWindow window(std::move(answers));
    window.show();
    QSignalSpy ended(&window, &Images::ImagesWindow::JobEnded);
    QElapsedTimer clock;

    clock.start();
    window.OpenImage(argv[1]);
    ended.wait(600000);
    Report("open, until the list is shown", clock);
    if (!window.Opened()) {
        return 1;
    }
    std::printf("  %zu blocks, %zu tables\n", window.Opened()->manifest.blocks.size(),
                window.Opened()->findings.tables.size());

    window.findChild<QLineEdit*>("findText")->setText(argv[2]);
    clock.restart();
    window.FindText();
    ended.wait(600000);
    Report("find the text in every block", clock);
    auto* found = window.findChild<QTableView*>("found");
    std::printf("  found %d times\n", found->model()->rowCount());
    if (found->model()->rowCount() > 0) {
        found->setCurrentIndex(found->model()->index(0, 0));  // shows its block
    }

    auto* preview = window.findChild<QPlainTextEdit*>("preview");
    QSignalSpy lengths(&window, &Images::ImagesWindow::LengthShown);
    preview->moveCursor(QTextCursor::End);
    QTest::keyClicks(preview, " A line of the translation.");
    clock.restart();
    lengths.wait(10000);
    Report("last key, until the new length is shown", clock);
    window.KeepEdit();

    // Free space as the image shows it, and growth past its end, so that any edit finds a place.
    window.findChild<QLineEdit*>("free")->setText("auto");
    window.findChild<QCheckBox*>("grow")->setChecked(true);
    clock.restart();
    window.ShowPlan();
    ended.wait(600000);
    Report("plan", clock);
    if (!window.Plan()) {
        return 1;
    }

    clock.restart();
    window.SaveAs();
    ended.wait(600000);
    Report("save as, written, read back, checked", clock);
    if (argc == 5) {
        QTest::qWait(std::atoi(argv[4]) * 1000);
    }
    return 0;
}
