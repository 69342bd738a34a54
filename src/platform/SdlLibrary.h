// SDL is loaded when the runner first calls one of its functions (SdlLibrary.cpp).
#pragma once

// Whether the library was loaded (or its load tried) already: asking does not load it.
bool SdlLibrary_Loaded();
