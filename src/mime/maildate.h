#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

// A message's Date header read once into the instant it names, with the UTC offset the
// sender wrote (RFC 5322 section 3.3). Everything that shows or stores the date derives from
// this one value: local time for what a person reads, UTC for what is stored.
// Nothing when the header cannot be read as a date.
std::optional<QDateTime> readMailDate(const QByteArray &header);

// The instant in UTC, "2027-01-01T01:00:00Z": what the ledger and the run report keep.
QString storedDate(const QDateTime &when);
