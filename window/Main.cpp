#include "window/Main.h"

#include "platform/Text.h"
#include "ui_Main.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <algorithm>
#include <exception>

namespace Main {

namespace {

std::optional<std::string> Chosen(const QString& fileName) {
    if (fileName.isEmpty()) {
        return std::nullopt;
    }
    return fileName.toStdString();
}

// The design's face, MS Sans Serif of 11 pixels, is not found on a free desktop. Its captions are
// drawn in a face of Arial's metrics at 10 pixels instead: the largest size at which every caption
// fits its control. Pixels, not points, so that the text keeps its size against the controls,
// which are placed in pixels, whatever dots per inch the desktop reports.
QFont CaptionFont(QFont font) {
    font.setFamilies({"Liberation Sans", "Arimo", "Arial"});
    font.setPixelSize(10);
    return font;
}

// One of the coordinates of PlaceOnScreen: the frame's start moved back until its end lies inside,
// then forward until its start does.
int PlaceOnLine(int start, int length, int availableStart, int availableLength) {
    return std::max(availableStart, std::min(start, availableStart + availableLength - length));
}

}  // namespace

DesktopServices::DesktopServices() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, runSettings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, runSettings.path());
}

DesktopServices::~DesktopServices() = default;

std::optional<std::string> DesktopServices::AskOpenFile(QWidget* parent) {
    // The open dialog does not insist that the file exists: a missing file fails when it is opened.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return Chosen(dialog.selectedFiles().front());
}

std::optional<std::string> DesktopServices::AskSaveFile(QWidget* parent) {
    // An existing file is replaced without asking.
    return Chosen(QFileDialog::getSaveFileName(parent, QString(), QString(), QString(), nullptr,
                                               QFileDialog::DontConfirmOverwrite));
}

void DesktopServices::ShowFailure(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox::critical(parent, title, message);
}

void UseDesignedLook() { QApplication::setStyle("Windows"); }

QPoint PlaceOnScreen(const QRect& frame, const QRect& available) {
    return {PlaceOnLine(frame.x(), frame.width(), available.x(), available.width()),
            PlaceOnLine(frame.y(), frame.height(), available.y(), available.height())};
}

TForm1::TForm1(std::unique_ptr<WindowServices> windowServices, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      services(std::move(windowServices)),
      commands(*this) {
    ui->setupUi(this);
    setFont(CaptionFont(font()));
    move(448, 145);  // where the design places it
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

TForm1::~TForm1() = default;

void TForm1::keyPressEvent(QKeyEvent* event) {
    // A push button leaves Enter to its window; Space it handles itself.
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (button != nullptr && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    windowHandle()->installEventFilter(this);
    KeepOnScreen();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // By the time the window is on the screen, the window manager has put its frame around it.
    if (watched == windowHandle() && event->type() == QEvent::Expose &&
        frameGeometry().size() != placedFrame) {
        KeepOnScreen();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::KeepOnScreen() {
    const QRect frame = frameGeometry();
    placedFrame = frame.size();
    const QScreen* onScreen = QGuiApplication::screenAt(frame.center());
    if (onScreen == nullptr) {
        onScreen = screen();
    }
    const QPoint place = PlaceOnScreen(frame, onScreen->availableGeometry());
    if (place != frame.topLeft()) {
        move(place);
    }
}

void TForm1::Button1Click() { Run(&Commands::FileCommands::Compress); }
void TForm1::Button2Click() { Run(&Commands::FileCommands::Decompress); }
void TForm1::Button3Click() { Run(&Commands::FileCommands::CompressWithoutSize); }
void TForm1::Button4Click() { Run(&Commands::FileCommands::DecompressWithoutSize); }

void TForm1::Run(void (Commands::FileCommands::*command)()) {
    try {
        (commands.*command)();
    } catch (const std::exception& failure) {
        const std::string title =
            Platform::ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
        services->ShowFailure(this, QString::fromStdString(title),
                              QString::fromStdString(Platform::MessageText(failure.what())));
    }
}

std::optional<std::string> TForm1::AskInputFile() { return services->AskOpenFile(this); }
std::optional<std::string> TForm1::AskOutputFile() { return services->AskSaveFile(this); }
std::string TForm1::OffsetText() const { return ui->eStartAddress->text().toStdString(); }
std::string TForm1::SizeText() const { return ui->PackSize->text().toStdString(); }
bool TForm1::BigEndian() const { return ui->Big->isChecked(); }

}  // namespace Main
