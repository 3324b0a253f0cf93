#version 330 core
// A window without an alpha channel is written opaque whatever its fourth byte holds.
in vec2 vUV;
uniform sampler2D uLayer;
uniform float uOpaque;
out vec4 fragColour;

void main() {
  vec4 t = texture(uLayer, vUV);
  fragColour = vec4(t.rgb, mix(t.a, 1.0, uOpaque));
}
