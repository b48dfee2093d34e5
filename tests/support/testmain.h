#pragma once
#include "render/pagescheme.h"

#include <QApplication>
#include <QtTest>

// A test main for tests that show windows or pages: the page scheme must be known
// before the application exists, and Chromium's sandbox refuses root.
#define VOSTRELLE_GUI_TEST_MAIN(TestClass)                                                                             \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                                                                   \
        qputenv("VOSTRELLE_DESIGN_MODE", "1");                                                                         \
        PageSchemeHandler::prepareEngine();                                                                            \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setApplicationName(QStringLiteral("Vostrelle"));                                                 \
        QApplication::setOrganizationName(QStringLiteral("Quorvane"));                                                 \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
