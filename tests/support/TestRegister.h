#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A fresh register for one test: a temporary folder that is the user's
// configuration folder (XDG_CONFIG_HOME), the alias "Vedomost" defined in it
// for an empty SQLite file with both tables and their indexes, and a raw
// connection of its own to seed the tables and check what they hold.
// Destroying it drops the default session's connections, so the next
// register starts clean.
class TestRegister
{
public:
    enum Tables { BothTables, NoSpisok, NoOcenki, NoTables };

    explicit TestRegister(Tables Which = BothTables);
    ~TestRegister();

    QString folder() const { return m_dir.path(); }
    QString databaseFile() const;

    // Seeding and checking, straight through SQL on the raw connection.
    void addStudent(int Shifr, const QString &Fio, const QVariant &Gr = 2000,
                    const QVariant &Gp = 2018, const QVariant &SrBall = QVariant());
    void addMark(int Shifr, const QString &Predmet, const QVariant &Ocenka);
    int count(const QString &Table, const QString &Where = QString(),
              const QVariantList &Binds = {});
    QVariant value(const QString &Sql, const QVariantList &Binds = {});
    void exec(const QString &Sql, const QVariantList &Binds = {});
    QSqlDatabase raw() const { return QSqlDatabase::database(m_connection); }

    // An alias folder with no definition of "Vedomost" at all.
    static void undefineAlias();

private:
    QTemporaryDir m_dir;
    QString m_connection;
    QByteArray m_oldConfigHome;
};
