// The one place the OpenGL ES and EGL headers come in. Only GLES2: Mesa hands out an ES 3.2
// context and would not stop ES3 calls, so the headers are what keeps us to ES2.
#pragma once
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
