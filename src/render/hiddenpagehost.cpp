/*
 * Returns a host that gives each page a fixed-size view, owned by owner, that is never shown.
 */
#include "hiddenpagehost.h"

#include <QWebEngineView>

PageRenderer::PageHost hiddenPageHost(QWidget *owner)
{
    return [owner](QWebEnginePage *page) {
        auto *view = new QWebEngineView(owner);
        view->setPage(page);
        view->setGeometry(0, 0, 193, 133);
    };
}
