#pragma once
#include "gmimeinit.h"
#include "htmltext.h"
#include "messagerecord.h"

#include <QList>
#include <QString>

// What a message shows, read part by part as mail clients show it.
struct Bodies {
    QString plain;
    QList<ShownPart> shown; // empty when the part is text alone
    bool broken = false; // a multipart without parts (no or wrong boundary), or nested too deep
    bool calendar = false;
    bool elsewhere = false; // a part kept outside the message: a note, not its content
    bool unknownText = false; // text of a subtype nothing here knows, read as plain
    QString pictureId; // the Content-ID of a picture shown where it stands

    QString asText() const
    {
        if (!plain.isEmpty() || shown.isEmpty())
            return plain;
        QStringList texts;
        for (const ShownPart &part : shown)
            if (part.kind == ShownPart::Kind::Html)
                texts << htmlToPlainText(part.content);
        return texts.join(QLatin1Char('\n'));
    }
    QList<ShownPart> asShown() const
    {
        return !shown.isEmpty() || plain.isEmpty() ? shown
                                                   : QList<ShownPart> {ShownPart::of(ShownPart::Kind::Text, plain)};
    }
};

// The cid: references of what a part shows, its pictures' included, in one text.
QString referencesIn(const QList<ShownPart> &shown);
// What a MIME part shows, read part by part as mail clients show it: the alternative they
// choose, related parts, forwarded messages, pictures shown where they stand.
Bodies readBodies(GMimeObject *object);
