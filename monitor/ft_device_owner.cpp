// The monitor's answers to its device layer (all inline in the header).
#include "ft_device_owner.h"
