// Feeds each file named on the command line to the POP3 and the IMAP conversation as a server's
// answers (to a greeting, a capability list, a listing and a message, as a client would have
// asked them), in pieces of changing size, and takes every answer out: what the fuzzing pass runs
// under the sanitizers. A fault of the conversation is no fault; a crash, a sanitizer report or a
// hang is.
#include "mail/imap/imapconversation.h"
#include "mail/pop3/pop3conversation.h"

#include <QFile>

namespace {
// The bytes in pieces of 1, 2, 3, ... 64 bytes and again, so that answers split everywhere.
template <class Conversation> void feedInPieces(Conversation &conversation, const QByteArray &bytes)
{
    qsizetype size = 1;
    for (qsizetype at = 0; at < bytes.size() && conversation.fault() == Conversation::Fault::None; at += size) {
        size = size % 64 + 1;
        conversation.feed(bytes.mid(at, size));
    }
}

void asPop3(const QByteArray &bytes)
{
    Pop3Conversation pop3;
    (void)pop3.send("CAPA", Pop3Conversation::Answer::Lines, 64 * 1024);
    (void)pop3.send("UIDL", Pop3Conversation::Answer::Lines);
    (void)pop3.send("RETR 1", Pop3Conversation::Answer::Lines, 1024 * 1024);
    feedInPieces(pop3, bytes);
    while (pop3.hasReply())
        (void)pop3.takeReply();
}

void asImap(const QByteArray &bytes)
{
    ImapConversation imap;
    imap.setLimit(1024 * 1024);
    (void)imap.send("CAPABILITY");
    (void)imap.send("UID FETCH 1:* (UID RFC822.SIZE)");
    (void)imap.send("UID FETCH 1 (UID BODY.PEEK[])");
    feedInPieces(imap, bytes);
    while (imap.hasResponse())
        (void)imap.takeResponse().values.value(0).valueOf("BODY[]");
}
} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray bytes = file.readAll();
        asPop3(bytes);
        asImap(bytes);
    }
    return 0;
}
