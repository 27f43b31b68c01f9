/*
 * Passes the command line to RunStudreg and returns its result as the exit code.
 */
#include "Studreg.h"

int main(int argc, char **argv)
{
    return RunStudreg(argc, argv);
}
