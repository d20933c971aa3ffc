// Parameter overrides from the environment (the driver's): every entry
// WQ_ + six characters of [0-9A-Z_] + "=" is lower-cased and handed to
// parm_set as a parameter line, before the derived settings; then the
// instruction weights are recomputed.
#pragma once

void parm_env();
