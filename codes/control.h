#pragma once

#include <QString>

// One control as the table holds it: the ring code, its two timing-system forms, the club and the
// stored date and time ("dd/mm/yyyy hh:mm:ss").
struct Control
{
    QString chipring, tauris, tipes, club, datum;
};
