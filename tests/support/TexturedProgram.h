// The smallest program that draws the batch's vertices textured and tinted: position through
// the world-view-projection matrix, colour times the stage-0 texel. Pixel tests link it when they
// must see exactly what the batch wrote, without the built-in programs' fog or alpha test.
#pragma once

namespace textured_program {

inline constexpr const char* kVertex =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec3 in_Normal;\n"
    "attribute vec2 in_TextureCoord;\n"
    "uniform mat4 kv_Matrices[5];\n"
    "varying vec4 v_colour;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "  gl_Position = kv_Matrices[4] * vec4(in_Position, 1.0);\n"
    "  v_colour = in_Colour + vec4(in_Normal * 0.0, 0.0);\n"
    "  v_uv = in_TextureCoord;\n"
    "}\n";

inline constexpr const char* kFragment =
    "precision mediump float;\n"
    "uniform sampler2D s_base;\n"
    "varying vec4 v_colour;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = v_colour * texture2D(s_base, v_uv); }\n";

}  // namespace textured_program
