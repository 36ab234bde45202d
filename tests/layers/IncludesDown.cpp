// The recording container may use the foundation below it.
#include "WinCommon/COneErrInfo.h"
#include "KSFCore/container/KSFFile.h"

int LayerDown() { return 0; }
