#include <QtCore/QtGlobal>
#include <QtCore/QDir>

// Resources compiled into a static library are registered only when asked;
// every reader of a program resource calls this first.
void PelmoraInitResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pelmora);
        Q_INIT_RESOURCE(pelmora_generated);
        return true;
    }();
    (void)done;
}
