#include "app/mainwindow.h"
#include "export/pagescheme.h"
#include "platform/environment.h"
#include "ui/services.h"
#include "ui/icons.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    returnLargeBuffersPromptly();
    keepNewFilesPrivate();
    PageSchemeHandler::prepareEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setWindowIcon(applicationIcon());

    DesktopServices desktop;
    MainWindow window(desktop.services());
    window.load();
    window.show();
    return app.exec();
}
