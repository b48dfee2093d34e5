/*
 * Carries length-prefixed frames over a socket descriptor and encodes what the render link
 * carries. FrameLink adopts the descriptor; send writes a big-endian length and then the bytes;
 * readFrames emits each complete frame and breaks the link on an oversized one. readFrameHead and
 * the stream operators read and write the fields after the call byte.
 */
#include "framelink.h"
#include "pagerenderer.h"

#include <QLocalSocket>
#include <QMarginsF>
#include <QPageLayout>
#include <QSizeF>
#include <QtEndian>
#include <sys/stat.h>

FrameLink::FrameLink(qintptr socket, quint32 largest, QObject *parent)
    : QObject(parent), m_socket(new QLocalSocket(this)), m_largest(largest)
{
    connect(m_socket, &QLocalSocket::readyRead, this, &FrameLink::readFrames);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        if (!std::exchange(m_broken, true))
            emit broken(tr("its link was closed"));
    });
    // A file or a device in its place would be read as frames, or waited on for ever.
    struct stat given { };
    if (fstat(int(socket), &given) != 0 || !S_ISSOCK(given.st_mode) || !m_socket->setSocketDescriptor(socket)) {
        m_broken = true;
        // Said once the owner has connected to it.
        QMetaObject::invokeMethod(
            this, [this] { emit broken(tr("no link was given")); }, Qt::QueuedConnection);
    }
}

void FrameLink::send(const QByteArray &frame)
{
    if (m_broken)
        return;
    uchar length[4];
    // A 300-byte frame goes out as 00 00 01 2C, followed by its 300 bytes.
    qToBigEndian(quint32(frame.size()), length);
    m_socket->write(reinterpret_cast<const char *>(length), 4);
    m_socket->write(frame);
}

void FrameLink::readFrames()
{
    while (!m_broken && m_socket->bytesAvailable() >= 4) {
        uchar length[4];
        // Peeked rather than read, so an incomplete frame keeps its length in place for the next
        // readyRead.
        m_socket->peek(reinterpret_cast<char *>(length), 4);
        const quint32 size = qFromBigEndian<quint32>(length);
        if (size > m_largest) {
            m_broken = true;
            m_socket->abort();
            emit broken(tr("a frame of %1 bytes is larger than any we send").arg(size));
            return;
        }
        if (m_socket->bytesAvailable() < 4 + qint64(size))
            return;
        m_socket->skip(4);
        // The loop goes on, since one read may bring several frames.
        emit received(m_socket->read(size));
    }
}

FrameHead readFrameHead(QDataStream &in, int lanes)
{
    quint8 call = 0;
    qint32 lane = -1;
    quint32 serial = 0;
    in >> call >> lane >> serial;
    // A frame that ends inside its head, or names a lane outside 0 to lanes - 1 (such as lane 2
    // with two lanes), yields lane -1.
    if (lane < 0 || lane >= lanes || in.status() != QDataStream::Ok)
        return {};
    return {RenderCall(call), lane, serial};
}

QDataStream &operator<<(QDataStream &out, const RenderPage &page)
{
    out << page.partSet << page.html << page.remoteImages << quint32(page.parts.size());
    for (const InlinePart &part : page.parts)
        out << part.contentId << part.mimeType << part.data << part.fileName << qint32(part.drawing);
    return out;
}

QDataStream &operator>>(QDataStream &in, RenderPage &page)
{
    quint32 count = 0;
    in >> page.partSet >> page.html >> page.remoteImages >> count;
    page.parts.clear();
    // The count comes from the other end, and reading stops once the stream has failed.
    for (quint32 k = 0; k < count && in.status() == QDataStream::Ok; ++k) {
        InlinePart part;
        qint32 drawing = 0;
        in >> part.contentId >> part.mimeType >> part.data >> part.fileName >> drawing;
        // Values out of range are clamped: 99 becomes Not, and -5 becomes 0.
        part.drawing = InlinePart::Drawing(qBound(0, drawing, int(InlinePart::Drawing::Not)));
        page.parts.append(part);
    }
    return in;
}

QDataStream &operator<<(QDataStream &out, const QPageLayout &layout)
{
    const QPageSize paper = layout.pageSize();
    return out << qint32(paper.id()) << paper.definitionSize() << qint32(paper.definitionUnits())
               << qint32(layout.orientation()) << qint32(layout.units()) << layout.margins();
}

QDataStream &operator>>(QDataStream &in, QPageLayout &layout)
{
    qint32 id = 0, paperUnits = 0, orientation = 0, units = 0;
    QSizeF size;
    QMarginsF margins;
    in >> id >> size >> paperUnits >> orientation >> units >> margins;
    // Only a custom paper needs its size and units; a standard one is rebuilt from its id alone.
    const QPageSize paper =
        id == QPageSize::Custom ? QPageSize(size, QPageSize::Unit(paperUnits)) : QPageSize(QPageSize::PageSizeId(id));
    layout = QPageLayout(paper, QPageLayout::Orientation(orientation), margins, QPageLayout::Unit(units));
    return in;
}
