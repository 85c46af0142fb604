// korvane-codec: the window of the Korvane block codec.
#include "window/Main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Main::UseDesignedLook();
    Main::TForm1 form;
    form.show();
    return QApplication::exec();
}
