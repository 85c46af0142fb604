// The main window: the four file commands as buttons, the "Offset:" and "Size:" fields and the
// byte-order choice, laid out by Main.ui.
#pragma once

#include "commands/files/FileCommands.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TForm1;
}

namespace Main {

// What the window asks of the desktop besides its own controls: the file dialogs and the box that
// shows a failure. The window uses the desktop's own; tests put scripted ones in their place.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    virtual std::optional<std::string> AskOpenFile(QWidget* parent) = 0;
    virtual std::optional<std::string> AskSaveFile(QWidget* parent) = 0;
    virtual void ShowFailure(QWidget* parent, const QString& title, const QString& message) = 0;
};

// File dialogs with their default settings and a modal critical message box.
//
// Qt's file dialogs keep their folder history in the user's configuration (QtProject.conf). The
// window keeps nothing between runs, so while these services exist every such setting of the
// program goes to a folder of its own that is removed when they end: the dialogs still read back
// what they wrote earlier in the run, so each one opens where the last one left off. One
// instance per program: the folder is set for the whole program.
class DesktopServices : public WindowServices {
public:
    DesktopServices();
    ~DesktopServices() override;
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    std::optional<std::string> AskOpenFile(QWidget* parent) override;
    std::optional<std::string> AskSaveFile(QWidget* parent) override;
    void ShowFailure(QWidget* parent, const QString& title, const QString& message) override;

private:
    QTemporaryDir runSettings;
};

// The look the window is designed for, for the whole application: the classic desktop style, in
// which the frame's caption sits on its border. Called once the application object exists.
void UseDesignedLook();

// Where a window whose outer frame is `frame` goes on a screen whose free area is `available`:
// where it is when it lies wholly inside, otherwise moved just far enough to lie inside. A window
// larger than the area goes against the area's left or top edge, keeping its title bar on screen.
QPoint PlaceOnScreen(const QRect& frame, const QRect& available);

class TForm1 : public QWidget, private Commands::CommandHost {
    Q_OBJECT

public:
    explicit TForm1(std::unique_ptr<WindowServices> services = std::make_unique<DesktopServices>(),
                    QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The controls of the design, by their names (Button1 ... Little).
    const Ui::TForm1& Controls() const { return *ui; }

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    // Enter and the keypad's Enter press the focused push button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Moves the window just onto the screen it is on when part of its frame lies off it. Done when
    // it is shown, and again when it is on the screen if the window manager's frame has changed
    // its size by then. A window the user moves later keeps the place they gave it.
    void KeepOnScreen();

    // Runs one command; a failure that ends it is shown in the failure box and the window goes on.
    void Run(void (Commands::FileCommands::*command)());

    std::optional<std::string> AskInputFile() override;
    std::optional<std::string> AskOutputFile() override;
    std::string OffsetText() const override;
    std::string SizeText() const override;
    bool BigEndian() const override;

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<WindowServices> services;
    Commands::FileCommands commands;
    QSize placedFrame;  // the frame's size when the window was last kept on screen
};

}  // namespace Main
