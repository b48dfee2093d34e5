#include "icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resources of a static library are registered by hand, outside any namespace.
static void initResources() { Q_INIT_RESOURCE(icons); }

namespace {
// An icon drawn from the resource's SVG at the sizes it is shown at.
QIcon svgIcon(const QString &name, std::initializer_list<int> sizes)
{
    initResources();
    QSvgRenderer renderer(QStringLiteral(":/icons/") + name);
    QIcon icon;
    for (const int size : sizes) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        renderer.render(&p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
} // namespace

QIcon toolbarIcon(int index)
{
    static const char *const names[] = {nullptr,          "printer.svg",    "page-preview.svg", "export-one.svg",
                                        "export-all.svg", "page-setup.svg", "previous.svg",     "next.svg"};
    if (index < 1 || index > 7)
        return {};
    return svgIcon(QString::fromLatin1(names[index]), {16, 32});
}

QIcon applicationIcon() { return svgIcon(QStringLiteral("vostrelle.svg"), {16, 32, 48, 64, 128, 256}); }
