#version 330 core
// Chrome fragments by mode: 0 flat, 1 glyph mask, 2 image, 3 colour glyph, 4 lit plate edge.
// A positive radius rounds the box's corners with an anti-aliased edge.
in vec2 vPos;
in vec2 vUV;
in vec4 vColour;
in float vMode;
in vec2 vCentre;
in vec2 vHalf;
in float vRadius;

uniform sampler2D uAtlas;    // unit 0: glyph atlas of the current face
uniform sampler2D uImages;   // unit 1: image sheet or a foreign texture

out vec4 fragColour;

// Gaussian ring weight of the glow bleeding inward from an edge.
float ringWeight(float d) {
  const float sigma = 1.5;
  return 0.75 * exp(-(d * d) / (2.0 * sigma * sigma));
}

float edgeProfile(float inward, float core) {
  if (inward < 0.0) return 0.0;
  if (inward < core) return 1.0;
  float ring = inward - core + 1.0;
  return ring <= 3.0 ? ringWeight(ring) : 0.0;
}

float arch(float fraction, float floorValue, float peak) {
  float away = (fraction - 0.5) * 2.0;
  float fade = max(1.0 - away * away, 0.0);
  return floorValue + (peak - floorValue) * fade * fade;
}

float edgeGlow() {
  // Distances are counted between whole pixels: the outermost pixel on every side is 0 inward.
  // (Measured from the fragment's centre, the right column and bottom row would fall half a pixel
  // outside the box and stay dark while the left column and top row are lit.)
  vec2 pixel = floor(vPos);
  vec2 fromMin = pixel - (vCentre - vHalf);
  vec2 fromMax = (vCentre + vHalf) - 1.0 - pixel;
  vec2 span = max(2.0 * vHalf, vec2(1.0));
  float across = clamp(fromMin.x / span.x, 0.0, 1.0);
  float down = clamp(fromMin.y / span.y, 0.0, 1.0);
  float top = arch(across, 0.22, 1.0) * edgeProfile(fromMin.y, 2.0);
  float bottom = arch(across, 0.13, 0.26) * edgeProfile(fromMax.y, 2.0);
  float sides = 0.62 * (1.0 - 0.75 * down);
  float left = sides * edgeProfile(fromMin.x, 1.0);
  float right = sides * edgeProfile(fromMax.x, 1.0);
  return 1.0 - (1.0 - top) * (1.0 - bottom) * (1.0 - left) * (1.0 - right);
}

void main() {
  int mode = vMode > 3.5 ? 4 : vMode > 2.5 ? 3 : vMode > 1.5 ? 2 : vMode > 0.5 ? 1 : 0;
  vec4 colour = vColour;
  if (mode == 1) {
    colour.a *= texture(uAtlas, vUV).a;
  } else if (mode == 2) {
    colour *= texture(uImages, vUV);
  } else if (mode == 3) {
    vec4 t = texture(uAtlas, vUV);
    colour = vec4(t.rgb, t.a * vColour.a);
  } else if (mode == 4) {
    colour.a *= edgeGlow();
  }
  if (vRadius > 0.0) {
    vec2 d = abs(vPos - vCentre) - (vHalf - vRadius);
    float dist = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - vRadius;
    colour.a *= 1.0 - smoothstep(-0.7, 0.7, dist);
  }
  if (colour.a <= 0.002) discard;
  fragColour = colour;
}
