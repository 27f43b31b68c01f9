#include "Studreg.h"

#include "Exception.h"
#include "TApplication.h"
#include "uStudreg.h"

int RunStudreg(int &argc, char **argv)
{
    TApplication Application;
    try {
        Application.Initialize(argc, argv);
        Application.CreateForm(frmStudreg);
        Application.Run();
    } catch (const Exception &E) {
        Application.ShowException(E);
    } catch (...) {
        // Whatever else was thrown is not shown: the box says nothing.
        try {
            throw Exception(QString());
        } catch (const Exception &E) {
            Application.ShowException(E);
        }
    }
    return 0;
}
