/*
 * Out-of-line home of the interface's virtual destructor.
 */
#include "display/TTextureData.h"

TTextureData::~TTextureData() = default;
