// The portal bridge has landed; this name stays for the shell's includes.
#pragma once
#include "portal/TMsnZylomHandler.h"
