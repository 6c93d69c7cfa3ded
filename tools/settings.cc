// The settings record of the run.
#include "tools/settings.h"

symscan_settings settings;
