/*
 * Initialises the velmoro resource at most once, even across several threads.
 */
#include "VelmoroResources.h"

#include <QtCore/qglobal.h>

#include <mutex>

void RegisterVelmoroResources()
{
    static std::once_flag registered;
    std::call_once(registered, [] { Q_INIT_RESOURCE(velmoro); });
}
