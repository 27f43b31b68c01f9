#pragma once

#include <QString>
#include <QStringList>

// The made-up people of a benchmark register: full names combined from
// small lists of Russian surnames, first names and patronymics (male and
// female forms), the subjects of the marks, and a generator of both that
// gives the same register for the same number of students every time.
class StudentNames
{
public:
    struct Student
    {
        int shifr;
        QString fio;
        int gr;   // year of birth
        int gp;   // year of entry
    };

    explicit StudentNames(unsigned Seed = 1991);

    // Student number I (0-based) of the register; Shifr is 200001 + I.
    Student Next(int I);
    // A mark 2..5, most of them 3 and 4.
    int NextMark();

    static const QStringList &Subjects();   // 20, one mark in each per student

private:
    quint64 next();   // splitmix64
    quint64 m_state;
};
