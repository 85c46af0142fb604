// korvane-images: the window over whole images; an image named on the command line is opened.
#include "window/images/ImagesWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Korvane");
    QApplication::setApplicationName("korvane-images");
    Images::ImagesWindow window;
    window.show();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        window.OpenImage(arguments[1]);
    }
    return QApplication::exec();
}
