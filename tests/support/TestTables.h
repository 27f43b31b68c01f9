/*
 * Ties two TTable sets together as master and detail over the alias "Vedomost" and reads them for
 * the tests. The constructor does the wiring before anything is opened; open() then opens the
 * students first, as the marks follow the current student. walk() and names() move the cursor of
 * the set they read.
 */
#pragma once

#include "TDataSource.h"
#include "TSession.h"
#include "TTable.h"
#include "TestRegister.h"

#include <QStringList>

// The two tables as the window wires them: marks follow students.
struct TestTables
{
    explicit TestTables(TestRegister &R, TSession *Session = nullptr) : reg(R)
    {
        // Without a Session the sets stay on the one they start with.
        if (Session) {
            spisok.SetSession(Session);
            ocenki.SetSession(Session);
        }
        spisok.SetDatabaseName(QStringLiteral("Vedomost"));
        spisok.SetTableName(QStringLiteral("spisok.db"));
        dsSpisok.SetDataSet(&spisok);
        ocenki.SetDatabaseName(QStringLiteral("Vedomost"));
        ocenki.SetTableName(QStringLiteral("ocenki.db"));
        ocenki.SetIndexName(QStringLiteral("iShifr"));
        ocenki.SetMasterFields(QStringLiteral("Shifr"));
        ocenki.SetMasterSource(&dsSpisok);
        dsOcenki.SetDataSet(&ocenki);
    }
    void open()
    {
        spisok.Open();
        ocenki.Open();
    }
    int shifr() { return spisok.FieldByName(QStringLiteral("Shifr"))->AsInteger(); }
    QString fio() { return spisok.FieldByName(QStringLiteral("Fio"))->AsString(); }
    // The codes of the set, walked with First/Next/Eof.
    QList<int> walk(TTable &T, const char *Field = "Shifr")
    {
        // Leaves T at its end; walking spisok takes the marks along to the last student.
        QList<int> seen;
        T.First();
        while (!T.Eof()) {
            seen << T.FieldByName(QLatin1String(Field))->AsInteger();
            T.Next();
        }
        return seen;
    }
    QStringList names()
    {
        QStringList seen;
        spisok.First();
        while (!spisok.Eof()) {
            seen << fio();
            spisok.Next();
        }
        return seen;
    }
    // The subjects of the marks set, in order.
    QStringList marks()
    {
        QStringList seen;
        for (int i = 0; i < ocenki.DisplayRowCount(); ++i)
            seen << ocenki.DisplayValue(i, 1).toString();
        return seen;
    }

    TestRegister &reg;
    // Destruction runs upwards from the last member, so ocenki goes before the source it follows.
    TTable spisok;
    TDataSource dsSpisok;
    TTable ocenki;
    TDataSource dsOcenki;
};
