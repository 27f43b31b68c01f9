#pragma once

#include "ParadoxTable.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QVariant>
#include <QVector>

#include <cstdio>

struct px_doc;

// A new Paradox table file written through pxlib, unkeyed, with the code
// page set in its header and text encoded here into that code page.
//
// The table is written under a temporary name beside Path and takes Path's
// name only in Finish(), so that a failure leaves no half-written table;
// an existing Path is never overwritten.
//
//   ParadoxWriter out(dir + "/spisok.db", fields, 1251);
//   out.Set(0, 17); out.Set(1, "Иванов Иван Иванович"); out.Set(2, QVariant()); // blank
//   out.Append();
//   out.Finish();
class ParadoxWriter
{
public:
    // Fields' offsets are filled in from their order and lengths. Raises
    // EParadoxError.
    ParadoxWriter(const QString &Path, QVector<Paradox::Field> Fields, int CodePage);
    ~ParadoxWriter();
    ParadoxWriter(const ParadoxWriter &) = delete;
    ParadoxWriter &operator=(const ParadoxWriter &) = delete;

    // The value of Field in the record being built; an invalid QVariant
    // leaves it blank. Raises EParadoxError for text that the code page
    // cannot hold or that is longer than the field, and for a number that
    // the field's type cannot hold.
    void Set(int Field, const QVariant &Value);
    // Stores the record and starts a blank one.
    void Append();
    void Finish();

    int records() const { return m_records; }

private:
    [[noreturn]] void refuse(const QString &Why) const;
    void close();

    QString m_path;
    QString m_partial;
    QVector<Paradox::Field> m_fields;
    FILE *m_file = nullptr;
    px_doc *m_doc = nullptr;
    QByteArray m_record;
    QStringEncoder m_encoder;
    int m_records = 0;
    bool m_finished = false;
    QString m_message;
};
