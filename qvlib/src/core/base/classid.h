// Class identity for the engine's own type tests (windows, messages, assets, sprites, ...): each
// class's ClassId() returns the address of a static tag object of its own. Functions are not used
// as identities because identical-code folding can merge them; distinct writable objects never
// share an address.
#pragma once

using TClassId = const void*;
