/*
 * Turns button clicks into file commands and failures into a message box. Each button's slot hands
 * Run a pointer to one FileCommands member, which Run calls on the form's single commands object.
 * That object was given the form as its host, so the overrides at the end supply the file names,
 * field texts and byte order. File names come from services, with nullopt when the user chose
 * none.
 */
#include "Main.h"

#include "Text.h"
#include "ui_Main.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <exception>

namespace Main {

namespace {

// An empty name, which Qt's save dialog returns on cancel, becomes nullopt, so a cancelled dialog
// can't pass for a file name.
std::optional<std::string> Chosen(const QString& fileName) {
    if (fileName.isEmpty()) {
        return std::nullopt;
    }
    return fileName.toStdString();
}

}  // namespace

std::optional<std::string> DesktopServices::AskOpenFile(QWidget* parent) {
    // The open dialog does not insist that the file exists: a missing file fails when it is opened.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The isEmpty test also keeps front() below from being called on an empty list.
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

TForm1::TForm1(std::unique_ptr<WindowServices> windowServices, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      services(std::move(windowServices)),
      commands(*this) {
    // Creates the buttons, so it must run before the connect calls that use their pointers.
    ui->setupUi(this);
    move(448, 145);  // where the design places it
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

// Defaulted here because unique_ptr needs the complete Ui::TForm1 to delete it, and the header
// only declares that class.
TForm1::~TForm1() = default;

void TForm1::Button1Click() { Run(&FileCommands::Compress); }
void TForm1::Button2Click() { Run(&FileCommands::Decompress); }
void TForm1::Button3Click() { Run(&FileCommands::CompressWithoutSize); }
void TForm1::Button4Click() { Run(&FileCommands::DecompressWithoutSize); }

void TForm1::Run(void (FileCommands::*command)()) {
    // Qt doesn't support exceptions leaving a slot, so they stop here; one not derived from
    // std::exception would still get through.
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
// Passes the text on as typed, unchecked.
std::string TForm1::OffsetText() const { return ui->eStartAddress->text().toStdString(); }
std::string TForm1::SizeText() const { return ui->PackSize->text().toStdString(); }
bool TForm1::BigEndian() const { return ui->Big->isChecked(); }

}  // namespace Main
