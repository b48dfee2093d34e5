#include "app/mainwindow.h"
#include "export/pagescheme.h"
#include "platform/services.h"
#include "ui/icons.h"

#include <QApplication>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Chromium's sandbox refuses to start for root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    PageSchemeHandler::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setWindowIcon(applicationIcon());

    DesktopServices desktop;
    MainWindow window(desktop.services());
    window.Form_Load();
    window.show();
    return app.exec();
}
