// Stand-ins for the slots that later parts of the window bring; each is
// removed from here when its real body arrives in its own file.

#include "Velmoro.h"

