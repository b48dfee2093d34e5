#include "programstart.h"
#include "export/pagescheme.h"
#include "platform/environment.h"

#include <QCoreApplication>

void prepareProgram()
{
    returnLargeBuffersPromptly();
    keepNewFilesPrivate();
    PageSchemeHandler::prepareEngine();
}

void nameProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
}
