// The recording container must not see the audio engine above it: this
// include has to fail to resolve.
#include "Engine/KSFDecoder.h"

int LayerUp() { return 0; }
