#version 330 core
// Frosted plate: one unit quad stretched over the plate's rectangle.
layout(location = 0) in vec2 aCorner;   // (0, 0) .. (1, 1)
uniform vec4 uRectNDC;                  // left, bottom, right, top in normalised device coordinates

void main() {
  gl_Position = vec4(mix(uRectNDC.xy, uRectNDC.zw, aCorner), 0.0, 1.0);
}
